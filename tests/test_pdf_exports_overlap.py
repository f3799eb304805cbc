"""PDF exports on two threads at once: the PDF library's process-wide ASCII85
setting is off while either writes and is back at its earlier value when
both are done, whichever ends first; neither PDF uses ASCII85 streams."""
import threading
from types import SimpleNamespace

import pytest
from PIL import Image
from reportlab import rl_config

from vantiro.core.database import CATEGORY_PHASES
from vantiro.io import printbook as pb
from vantiro.io import sitebook as sb

pytestmark = pytest.mark.usefixtures("private_tempdir")
WAIT = 60


@pytest.fixture
def project(store, tmp_path):
    db = store
    pid = db.create_project("第1工区 改良工事")
    (tmp_path / "data").mkdir(exist_ok=True)
    for n in range(3):
        name = f"{n}.jpg"
        Image.new("RGB", (96, 64), (60 * n, 120, 200)).save(tmp_path / "data" / name, "JPEG")
        db.add_photo(pid, file_path=name, original_name=name, bb_station=f"No.{n}", phase=CATEGORY_PHASES[0])
    return SimpleNamespace(db=db, id=pid, photos=db.list_photos(pid), folder=tmp_path / "exports")


EXPORTS = {
    "sitebook": lambda p, out, progress: sb.export_pdf_sitebook(p.db, p.id, p.photos, out, progress=progress),
    "printbook": lambda p, out, progress: pb.export_printbook(p.db, p.id, p.photos, out, progress=progress),
}


@pytest.mark.parametrize("first, second", [("sitebook", "sitebook"), ("sitebook", "printbook"),
                                           ("printbook", "sitebook")])
@pytest.mark.parametrize("ends_first", ["first", "second"])
def test_overlapping_exports_restore_ascii85(project, monkeypatch, first, second, ends_first):
    monkeypatch.setattr(rl_config, "useA85", 1)
    inside = [threading.Event(), threading.Event()]
    done = [threading.Event(), threading.Event()]
    seen, errors, outs = [], [], []

    def run(k, name):
        waited = False

        def progress(count, total):
            nonlocal waited
            if not waited:
                # Both exports are inside their pages before either goes on;
                # then the one chosen to end last waits for the other to end.
                waited = True
                inside[k].set()
                assert inside[1 - k].wait(WAIT)
                seen.append(rl_config.useA85)
                if (k == 0) != (ends_first == "first"):
                    assert done[1 - k].wait(WAIT)
            return True

        out = str(project.folder / f"{k}_{name}.pdf")
        try:
            outs.append(EXPORTS[name](project, out, progress))
        except BaseException as e:   # reported below, on the test's thread
            errors.append(e)
        finally:
            done[k].set()

    threads = [threading.Thread(target=run, args=(0, first))]
    threads[0].start()
    assert inside[0].wait(WAIT)   # the first export has switched the setting off
    threads.append(threading.Thread(target=run, args=(1, second)))
    threads[1].start()
    for t in threads:
        t.join(WAIT)
    assert not any(t.is_alive() for t in threads) and errors == []
    assert seen == [0, 0]
    assert rl_config.useA85 == 1
    for out in outs:
        raw = open(out, "rb").read()
        assert raw.startswith(b"%PDF") and b"ASCII85Decode" not in raw
