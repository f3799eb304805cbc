"""The host's store shares one connection between threads: reads through its
methods and statements on `db.conn` itself, with writes going on, each get
their own rows whole."""
import sys
import threading

import pytest

from vantiro.core.database import Database

ROUNDS = 800


@pytest.fixture
def store(tmp_path):
    db = Database(str(tmp_path / "threads.db"))
    yield db
    db.close()


READERS = {
    "get_project": lambda db, pid, photo: db.get_project(pid).name == "工事",
    "list_photos": lambda db, pid, photo: [p.id for p in db.list_photos(pid)] == [photo],
    "conn.execute": lambda db, pid, photo: db.conn.execute(
        "SELECT name FROM projects WHERE id = ?", (pid,)).fetchone()["name"] == "工事",
}


@pytest.mark.parametrize("with_writer", [False, True], ids=["reads", "reads beside writes"])
def test_threads_sharing_the_store_each_get_their_rows(store, with_writer):
    pid = store.create_project("工事")
    photo = store.add_photo(pid, file_path="photos/1/a.jpg", original_name="a.jpg")
    wrong, errors = [], []
    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)   # threads take turns as often as they can

    def run(name, step):
        try:
            for k in range(ROUNDS):
                if not step(k):
                    wrong.append(name)
        except Exception as e:   # reported below
            errors.append((name, e))

    steps = [(name, lambda k, read=read: read(store, pid, photo)) for name, read in READERS.items()] * 2
    if with_writer:
        steps.append(("update_photo", lambda k: store.update_photo(photo, bb_status=f"掘削{k}") is None))
    threads = [threading.Thread(target=run, args=step) for step in steps]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
    finally:
        sys.setswitchinterval(switch)
    assert errors == [] and wrong == []
