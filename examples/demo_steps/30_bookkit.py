"""Ledger helpers: prepare photo sizes on the prefetch pool, collect the
failures of photos whose image cannot be read, and print the summary the host
shows after an export."""
import dataclasses
import os

from PIL import Image

from vantiro.io import bookkit


def run(ctx):
    # One photo record points at a file that is gone, one at a file that is no image.
    broken = os.path.join(ctx.data_dir, "not_an_image.jpg")
    with open(broken, "wb") as f:
        f.write(b"not a jpeg")
    photos = list(ctx.photos) + [
        dataclasses.replace(ctx.photos[0], id=9001, original_name="", display_name="", file_path="photos/gone.jpg"),
        dataclasses.replace(ctx.photos[1], id=9002, original_name="", display_name="", file_path=broken),
    ]

    def measure(item):
        no, photo = item
        path = photo.file_path if os.path.isabs(photo.file_path) else os.path.join(ctx.data_dir, photo.file_path)
        try:
            with Image.open(path) as im:
                return no, photo, path, im.size, None
        except Exception as e:  # noqa: BLE001 - every fault becomes a ledger failure
            return no, photo, path, None, e

    failures = []
    with bookkit.prefetch(list(enumerate(photos, 1)), measure) as pool:
        for no, photo, path, size, error in pool:
            if error is not None:
                failures.append(bookkit.LedgerFailure(photo_id=photo.id, no=no,
                                                      file=bookkit.display_name(photo, path),
                                                      reason=bookkit.failure_reason(error)))
    result = bookkit.LedgerResult("", failures)
    ctx.log(f"{len(photos)} photos measured on {bookkit.PREFETCH_WORKERS} ledger_img threads")
    for line in bookkit.format_failures(result.failures).split("\n"):
        ctx.log(line)
    stored = bookkit.merge_comment("古いコメント\n\n看板レイアウト\nstd_01", "  掘削状況  ")
    ctx.log(f"comment stored as {stored!r}, printed as {bookkit.printable_comment(stored)!r}")
