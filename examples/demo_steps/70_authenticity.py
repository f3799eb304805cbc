"""Signed capture records: a test capture device signs a record for some of
the photos, the host stores them (pinning the device on first use), keeps a
refused record as a rejection, and verifies the device's chain."""
import base64
import hashlib
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from vantiro.core import authenticity as auth
from vantiro.core import paths

BLACKBOARD = ("project_name", "work_type", "station", "design_dim", "measured_dim", "sketch_sha256", "remarks", "date")


def run(ctx):
    # The capture device: its key never leaves the device; the host only sees
    # the public key inside each record.
    device_key = ec.generate_private_key(ec.SECP256R1())
    spki = device_key.public_key().public_bytes(serialization.Encoding.DER,
                                                serialization.PublicFormat.SubjectPublicKeyInfo)
    kid = auth.key_id(spki)

    signed, prev = [], None
    for seq, photo in enumerate(ctx.photos[:4], start=1):
        with open(os.path.join(paths.data_dir(), photo.file_path), "rb") as f:
            original = hashlib.sha256(f.read()).hexdigest()
        blackboard = dict.fromkeys(BLACKBOARD)
        blackboard.update(project_name=photo.bb_title, work_type=photo.work_type, remarks=photo.comment)
        record = {
            "profile": auth.CAPTURE_PROFILE, "alg": auth.ALG, "device_key_id": kid,
            "device_pubkey_spki": base64.b64encode(spki).decode("ascii"), "seq": seq,
            "captured_at": f"2026-05-{10 + seq:02d}T09:{seq:02d}:00+09:00", "original_sha256": original,
            "composite_sha256": None, "blackboard": blackboard, "gps": None, "prev_record_sha256": prev,
        }
        record = auth.sign_record(record, device_key)
        prev = auth.record_sha256(record)
        signed.append((photo, record))

    for photo, record in signed:
        v = auth.store_capture_record(ctx.db, photo.id, auth.canonical_text(record))
        note = f" ({'／'.join(v.warnings)})" if v.warnings else ""
        ctx.log(f"photo {photo.id}: capture record seq {v.seq} stored, key {v.key_status}{note}")

    # A record signed for one photo offered for another is refused and kept.
    other = ctx.photos[4]
    try:
        auth.store_capture_record(ctx.db, other.id, signed[0][1])
    except auth.AuthenticityError as err:
        auth.record_capture_rejection(ctx.db, other.id, signed[0][1], str(err))
        ctx.log(f"photo {other.id}: refused: {err}")
    ctx.log(f"rejections kept: {auth.capture_rejections(ctx.db)}")

    devices = auth.list_devices(ctx.db)
    ctx.log(f"pinned devices: {[(d['device_key_id'], d['first_seen']) for d in devices]}")

    stored = [auth.get_capture_record(ctx.db, photo.id) for photo in ctx.photos]
    chain = auth.verify_capture_chain([r for r in stored if r is not None])
    for device in chain.devices.values():
        ctx.log(f"device {device.device_key_id}: seqs {device.seqs}, {'chain ok' if device.ok else device.problems}")
    # Leave out the second record: the chain reports the gap.
    partial = auth.verify_capture_chain([r for r in stored[:4] if r is not None][::2])
    ctx.log(f"chain without seq 2: ok={partial.ok}; {partial.problems}")
