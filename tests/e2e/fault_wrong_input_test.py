"""Wrong inputs: a rules file that is not UTF-8, a rules path naming a folder, a destination
inside the source, the same folder or a source inside the destination. A run that cannot go on
says why, ends with status 1 and changes no data; one that can goes on without surprises.
"""

import os

import fault_tools
import harness
import manifest
from harness import BASE_TIME, make_tree

OVERLAP = "Error : source and destination overlap"


def store_data(store):
    """What a store holds besides its folder names: the mirror's tree and every history
    folder's files (all of them, under one key), and the archived logs' names."""
    history = {}
    for folder in store.history_folders():
        for path, entry in manifest.manifest(folder).items():
            history[os.path.basename(folder) + "/" + path] = entry
    mirror = store.mirror_path()
    return {"mirror": manifest.manifest(mirror) if mirror else None,
            "history files": {path: entry for path, entry in history.items()
                              if entry.kind == manifest.FILE},
            "logs": store.logs()}


class WrongInputTest(fault_tools.FaultTestCase):
    def test_a_rules_file_that_is_not_utf8_stops_the_run_before_any_change(self):
        make_tree(self.source, {"a.txt": "a", "b.txt": "b"})
        self.clean_backup()
        make_tree(self.source, {"a.txt": "a changed"}, BASE_TIME + 60)
        os.remove(os.path.join(self.source, "b.txt"))
        rules = self.path("rules.txt")
        with open(rules, "wb") as file:
            file.write(b"\\kept\r\nbad \xff\xfe name\r\n")
        before = store_data(self.b.store)
        self.b.start_watch()

        refused = self.backup("--exclude", rules)
        self.assertEqual(refused.status, 1, refused.describe())
        # Read before the store is opened: the store stays as it was, with no log either.
        self.assertEqual(store_data(self.b.store), before)
        self.assertEqual(refused.lines, ['Error : exclusion rules file "%s" line 2 is not UTF-8 '
                                         'text' % rules], refused.describe())
        self.clean_backup()
        self.assertNothingLost()

    def test_a_rules_path_naming_a_folder_stops_the_run_before_any_change(self):
        make_tree(self.source, {"a.txt": "a", "folder/b.txt": "b"})
        self.clean_backup()
        make_tree(self.source, {"a.txt": "a changed"}, BASE_TIME + 60)
        rules = self.path("rules-folder")
        os.makedirs(os.path.join(rules, "a.txt"))
        before = store_data(self.b.store)
        self.b.start_watch(rules)

        refused = self.backup("--exclude", rules)
        self.assertEqual(refused.status, 1, refused.describe())
        self.assertEqual(refused.lines,
                         ['Error : exclusion rules file is a directory "%s"' % rules],
                         refused.describe())
        self.assertEqual(store_data(self.b.store), before)
        self.clean_backup()
        self.assertNothingLost()

    def test_a_destination_inside_the_source_is_kept_out_of_its_own_mirror(self):
        # Only the store's own entries are left out: the folder that holds them is backed up,
        # with nothing of the store in it.
        self.b.use_destination(os.path.join(self.source, "store"))
        make_tree(self.source, {"a.txt": "a", "docs/b.txt": "b"})
        self.b.start_watch()
        self.clean_backup()
        self.assertNothingLost(leave_out=["store"])

        make_tree(self.source, {"a.txt": "a changed", "docs/c.txt": "c"}, BASE_TIME + 60)
        os.remove(os.path.join(self.source, "docs", "b.txt"))
        self.clean_backup()
        self.assertNothingLost(leave_out=["store"])
        self.assertEqual(os.listdir(os.path.join(self.b.store.mirror_path(), "store")), [])

    def test_overlapping_folders_are_refused_and_left_untouched(self):
        make_tree(self.source, {"a.txt": "a", "inner/b.txt": "b"})
        inner = os.path.join(self.source, "inner")
        alias = self.path("alias")
        os.symlink(self.source, alias)
        cases = [("the same folder", self.source, self.source),
                 ("the same folder through a link", self.source, alias),
                 ("the source inside the destination", inner, self.source)]
        for name, source, destination in cases:
            with self.subTest(name):
                watch = manifest.Watch([self.source, self.destination], parent=self.b.root)
                refused = self.backup(source=source, destination=destination)
                self.assertEqual(refused.status, 1, refused.describe())
                self.assertEqual(refused.lines, [OVERLAP], refused.describe())
                self.assertWatchUnchanged(watch)


if __name__ == "__main__":
    harness.main()
