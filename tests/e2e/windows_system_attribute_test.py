"""Files and folders with the Windows system attribute (`attrib +s`, which tools and customised
folders set on the user's own entries) are backed up like any other, with nothing skipped:
only what Windows keeps for itself at a volume's root is left out, and that with a line.
Runs for the Windows build under Wine, whose `attrib` sets the attribute as Windows does.
"""

import os
import subprocess
import unittest

import harness


def set_attributes(path, *flags):
    """Runs Wine's own `attrib` on `path`; whether the attribute took is for the caller to see."""
    subprocess.run([harness.EMULATOR, "attrib"] + list(flags) + [harness.program_path(path)],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, WINEDEBUG="-all"),
                   timeout=120, check=False)


def shows_system(path):
    """Whether `attrib` lists `path` with the system attribute."""
    listed = subprocess.run([harness.EMULATOR, "attrib", harness.program_path(path)],
                            stdin=subprocess.DEVNULL, capture_output=True,
                            env=dict(os.environ, WINEDEBUG="-all"), timeout=120, check=False)
    text = listed.stdout.decode("cp1252", errors="replace")
    flags = text.split(harness.program_path(path)[:3])[0]
    return "S" in flags


@unittest.skipUnless(harness.EMULATOR, "the system attribute is shown by the Windows build under Wine")
class SystemAttributeTest(harness.ProgramTestCase):
    def test_entries_marked_system_by_the_user_are_backed_up(self):
        source = self.path("source")
        harness.make_tree(source, {
            "Customised/desktop.ini": "[.ShellClassInfo]\r\nIconResource=photo.ico,0\r\n",
            "Customised/photo.jpg": "jpeg",
            "notes.txt": "notes",
            # Only at a volume's root is this the system's own.
            "System Volume Information/tracking.log": "mine",
        })
        os.makedirs(self.path("destination"))
        set_attributes(os.path.join(source, "Customised"), "+s")
        set_attributes(os.path.join(source, "Customised", "desktop.ini"), "+s", "+h")
        set_attributes(os.path.join(source, "notes.txt"), "+s")
        set_attributes(os.path.join(source, "System Volume Information"), "+s", "+h")
        if not shows_system(os.path.join(source, "notes.txt")):
            self.skipTest("Wine cannot keep the system attribute on this file system")

        run = self.run_program(harness.program_path(source),
                               harness.program_path(self.path("destination")))

        self.assertStatus(run, 0)
        self.assertFalse([line for line in run.lines if "SKIPPED" in line], run.describe())
        mirrors = [name for name in os.listdir(self.path("destination"))
                   if name.startswith("latest_")]
        self.assertEqual(len(mirrors), 1, run.describe())
        self.assertEqual(harness.read_tree(self.path("destination", mirrors[0])),
                         harness.read_tree(source))
        self.assertTrue(shows_system(self.path("destination", mirrors[0], "Customised")))


if __name__ == "__main__":
    harness.main()
