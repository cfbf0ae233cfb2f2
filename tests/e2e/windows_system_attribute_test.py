"""Files and folders with the Windows system attribute (`attrib +s`, which tools and customised
folders set on the user's own entries) are backed up like any other, with nothing skipped:
only what Windows keeps for itself at a volume's root is left out, and that with a line.
Runs for the Windows build under Wine, whose `attrib` sets the attribute as Windows does.
"""

import os
import subprocess
import unittest

import backup_checks as checks
import harness
from harness import make_tree, read_tree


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


@unittest.skipUnless(harness.EMULATOR,
                     "the system attribute is shown by the Windows build under Wine")
class SystemAttributeTest(checks.BackupTestCase):
    def test_entries_marked_system_by_the_user_are_backed_up(self):
        source = self.source
        make_tree(source, {
            "Customised/desktop.ini": "[.ShellClassInfo]\r\nIconResource=photo.ico,0\r\n",
            "Customised/photo.jpg": "jpeg",
            "notes.txt": "notes",
            # Only at a volume's root is this the system's own.
            "System Volume Information/tracking.log": "mine",
        })
        set_attributes(os.path.join(source, "Customised"), "+s")
        set_attributes(os.path.join(source, "Customised", "desktop.ini"), "+s", "+h")
        set_attributes(os.path.join(source, "notes.txt"), "+s")
        set_attributes(os.path.join(source, "System Volume Information"), "+s", "+h")
        if not shows_system(os.path.join(source, "notes.txt")):
            self.skipTest("Wine cannot keep the system attribute on this file system")

        run = self.clean_backup()

        self.assertFalse([line for line in run.lines if "SKIPPED" in line], run.describe())
        mirrors = [name for name in os.listdir(self.destination) if name.startswith("latest_")]
        self.assertEqual(len(mirrors), 1, run.describe())
        self.assertEqual(read_tree(self.mirror_path(mirrors[0])), read_tree(source))
        self.assertTrue(shows_system(os.path.join(self.mirror_path(mirrors[0]), "Customised")))


if __name__ == "__main__":
    harness.main()
