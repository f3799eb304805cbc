"""Stand-in for the host's image access.

Photos are opened with Pillow. ``load_for_output`` decodes no more than the
caller needs: for JPEG files the decoder's draft mode scales by 1/2, 1/4 or
1/8 while decoding, and only the rest is done by resampling. Every function
works on its own image objects, so several threads may call them at once.
"""
from __future__ import annotations

import math
from contextlib import contextmanager
from typing import Iterator

from PIL import Image

# Load the format plugins once, before worker threads open images.
Image.preinit()
Image.init()

_EXIF_ORIENTATION = 274

# EXIF orientation -> the transposition that makes the image upright.
_UPRIGHT = {
    2: (Image.Transpose.FLIP_LEFT_RIGHT,),
    3: (Image.Transpose.ROTATE_180,),
    4: (Image.Transpose.FLIP_TOP_BOTTOM,),
    5: (Image.Transpose.TRANSPOSE,),
    6: (Image.Transpose.ROTATE_270,),
    7: (Image.Transpose.TRANSVERSE,),
    8: (Image.Transpose.ROTATE_90,),
}

# Clockwise quarter turns -> transposition.
_QUARTER_TURNS = {
    1: Image.Transpose.ROTATE_270,
    2: Image.Transpose.ROTATE_180,
    3: Image.Transpose.ROTATE_90,
}


@contextmanager
def open_photo(path: str) -> Iterator[Image.Image]:
    """The image at ``path``, opened lazily (size and EXIF without decoding), closed on leaving."""
    image = Image.open(path)
    try:
        yield image
    finally:
        image.close()


def _orientation(image: Image.Image) -> int:
    try:
        return int(image.getexif().get(_EXIF_ORIENTATION, 1) or 1)
    except Exception:
        return 1


def _fit_long_side(size: tuple[int, int], max_side: int) -> tuple[int, int]:
    w, h = size
    scale = max_side / max(w, h)
    return max(1, min(max_side, round(w * scale))), max(1, min(max_side, round(h * scale)))


def load_for_output(path: str, rotation: int = 0, max_side: int | None = None) -> Image.Image:
    """The photo upright (EXIF orientation), turned clockwise by ``rotation``
    degrees, with its long side at most ``max_side`` pixels, in RGB.

    The caller owns the returned image and closes it.
    """
    image = Image.open(path)
    try:
        orientation = _orientation(image)
        if max_side is not None and max_side < 1:
            max_side = 1
        if max_side and image.format == "JPEG":
            # Ask the decoder for the smallest scale that still covers the need.
            w, h = image.size
            scale = max_side / max(w, h)
            if scale < 1:
                image.draft("RGB", (math.ceil(w * scale), math.ceil(h * scale)))
        image.load()
        result = image
        turns = int(rotation or 0)
        quarter = turns % 90 == 0
        # The long side does not change under quarter turns: shrink first, turn the small image.
        if quarter and max_side and max(result.size) > max_side:
            result = _replace(result, result.resize(_fit_long_side(result.size, max_side),
                                                    Image.Resampling.LANCZOS))
        for method in _UPRIGHT.get(orientation, ()):
            result = _replace(result, result.transpose(method))
        if quarter:
            method = _QUARTER_TURNS.get((turns // 90) % 4)
            if method is not None:
                result = _replace(result, result.transpose(method))
        else:
            result = _replace(result, result.rotate(-turns, resample=Image.Resampling.BICUBIC, expand=True))
            if max_side and max(result.size) > max_side:
                result = _replace(result, result.resize(_fit_long_side(result.size, max_side),
                                                        Image.Resampling.LANCZOS))
        if result.mode != "RGB":
            result = _replace(result, result.convert("RGB"))
        return result
    except BaseException:
        image.close()
        raise


def _replace(old: Image.Image, new: Image.Image) -> Image.Image:
    if new is not old:
        old.close()
    return new


def fit_rect(box_w: float, box_h: float, img_w: float, img_h: float) -> tuple[int, int, int, int]:
    """Size of the image fitted into the box with its aspect ratio kept, and the
    offset that centres it: (width, height, x offset, y offset), whole pixels."""
    if img_w <= 0 or img_h <= 0 or box_w <= 0 or box_h <= 0:
        return 0, 0, int(box_w // 2) if box_w > 0 else 0, int(box_h // 2) if box_h > 0 else 0
    scale = min(box_w / img_w, box_h / img_h)
    w = max(1, min(int(box_w), round(img_w * scale)))
    h = max(1, min(int(box_h), round(img_h * scale)))
    return w, h, int((box_w - w) // 2), int((box_h - h) // 2)
