"""Stand-in for the host's diagram module.

``DIAGRAMS`` is the registry of diagram keys, in a stable order; each key
names one explanatory diagram of how to take a step's photograph. ``info``
describes a diagram, ``render`` draws it as a PNG image (smaller with
``preview=True``) and ``render_panel`` draws one of its panels: the wide shot
(panel 0) and the close shot (panel 1). A key is only ever looked up in the
registry, never used to build a path; an unknown key raises ``KeyError`` and
a panel that does not exist ``IndexError``.
"""
from __future__ import annotations

import io
import threading

from PIL import Image, ImageDraw

# Every key the core modules name: the steps' planned diagrams, then the
# diagrams of the rule-based choice and of the kind guides.
_KEYS = """
    pano_ground doko_chohari doko_safety doko_dig doko_dewater doko_floor doko_plate doko_measure
    doko_backfill_material doko_backfill doko_compact doko_density doko_haul jiban_material
    jiban_machine jiban_layout jiban_mixing jiban_dosage jiban_top jiban_specimen kui_receive document
    kui_center kui_rig kui_insert kui_grout kui_bearing kui_load kui_weld kui_rt kui_head kui_cut
    bk_casing bk_dig bk_sample bk_wall bk_slime bk_cage bk_cage_insert slump_air bk_tremie specimen
    bk_head jg_gravel jg_level jg_vapor jg_blinding jg_pile_rebar jg_pile_waste tekkin_receive
    tekkin_storage rebar tekkin_lap tekkin_gas cover tekkin_overview tekkin_inspect tekkin_walkway
    form_cleaning tg_material tg_mech tg_mech_check tg_weld tg_weld_test tg_fix kata_material
    kata_release kata_erect kata_support kata_plumb kata_dimension kata_tie kata_stripped con_trial
    con_ticket con_drain con_pump con_prep slump con_air con_chloride con_temp con_pour concrete
    con_joint con_finish con_cure con_strength con_dimension con_hammer ndt_strength rebar_scan
    con_crack con_repair pano_structure steel_receive steel_anchor steel_base_mortar steel_erect
    steel_plumb steel steel_final weld steel_ut steel_pt steel_stud steel_fireproof pano_steel
    kj_template kj_cut kj_weld kj_inspect kj_trial kj_blast kj_paint anc_layout anc_material anc_drill
    anc_clean anc_set anc_pull anc_done pano_road road_subgrade road_proof road_aggregate road_base
    road_base_density road_base_thickness road_prime road_tack road_paving road_rolling road_core
    road_flatness road_marking coroad_form coroad_dowel coroad_spread coroad_texture coroad_joint
    coroad_cure rcc_test coroad_thickness ditch_dig ditch_base ditch_base_concrete ditch_product
    ditch_set ditch_joint ditch_backfill ditch_flow pipe_trial pipe_shoring pipe_dig pipe_bed
    pipe_material pipe_lay pipe_cover_depth pipe pipe_watertight pipe_backfill pipe_restore wall_dig
    wall_base wall_rebar wall_form wall_pour wall wall_backfill wall_joint wall_measure pano_wall
    pano_slope slope_trim slope_grade slope_material slope_mesh slope_spray slope nm_spray_test
    slope_anchor nm_pull slope_vegetation ashiba_material ashiba_base ashiba_post scaffold ashiba_rail
    ashiba_stair ashiba_sheet ashiba_inspect ashiba_recheck ashiba_dismantle yama_material yama_drive
    yama_embed yama_lagging yama_strut yama_monitor yama_deck yama_pull pano_demolition kaitai_asbestos
    kaitai_enclosure kaitai_soundproof dm_noise dm_label kaitai_interior kaitai_structure kaitai_water
    kaitai_loading kaitai_manifest kaitai_foundation dm_pave dm_buried kaitai_level bousui_substrate
    bousui_moisture bousui_material bousui_primer bousui_corner bousui_layer bousui_overlap bousui_drain
    bs_insul bousui_protect water_test pano_rooftop seal_material seal_simple seal_primer seal_backup
    seal_fill seal_adhesion seal_done tosou_before tosou_material tosou_prep tosou_coat1 tosou_coat2
    tosou_coat3 tosou_thickness tosou_adhesion pano_building pano_room naisou_sumi naisou_material
    naisou_stud naisou_brace naisou_insulation naisou_board naisou_putty naisou_finish yane_deck
    yane_material roof yane_roofing yane_ridge yane_seal ya_gutter pano_house tategu_opening
    tategu_material tategu_frame tategu_anchor tategu_seal tategu_glass tategu_operate tile_substrate
    tile_material tile_mortar ts_finish_coat ts_sl tile_layout tile_set tile_grout tile_tap tile_pull
    pw_material pw_block_rebar pw_block_lay pw_hardware pw_alc pw_ecp st_material st_base st_fix
    st_backfill st_floor st_joint wd_label wd_moisture wd_preserve wd_joint wd_frame wd_hardware
    mt_material mt_support mt_hidden mt_panel mt_coping cw_inspect cw_pc_form cw_fastener cw_erect
    cw_firestop cw_seal fl_material fl_base fl_sheet fl_weld fl_coat fl_carpet un_material un_oa
    un_partition un_booth un_misc gaikou_layout gaikou_base gaikou_curb gaikou_paving gk_color gk_gravel
    gaikou_fence gaikou_planting gk_green denki_route denki_material electrical denki_wiring denki_panel
    denki_earth denki_insulation denki_fixture denki_trial denki_lux eg_material eg_base eg_conduit
    eg_handhole eg_pole eg_light kyu_route kyu_material kyu_slope kyu_support insulation kyu_pressure
    kyu_fixture kyu_flow kyu_water kucho_route kucho_material kucho_joint duct kucho_insulation
    kucho_unit kucho_airtight kucho_airflow shoubou_material shoubou_pipe shoubou_pressure shoubou_head
    shoubou_panel shoubou_test shoubou_witness mat_delivery me_control me_gas me_well_dig me_well_pump
    me_septic me_elevator me_parking me_medical sv_material sv_sleeve sv_insert sv_through sv_base_rebar
    sv_base_pour sv_paint pano_bridge bridge kyo_girder kyo_splice kyo_deck_rebar kyo_deck_pour
    kyo_waterproof kyo_pave kyo_joint kyo_rail tun_portal tun_excavation tun_support tun_shotcrete
    tun_shot_test tun_bolt tun_bolt_pull tun_sheet tun_lining tun_invert tun_section pano_tunnel kb_base
    kb_rebar kb_form kb_pour kb_shoe kb_measure pc_receive pc_sheath pc_stress pc_grout pc_segment
    pc_erect kc_dig kc_cast kc_precast kc_conduit kc_box kc_backfill hs_before hs_survey hs_mill hs_tack
    hs_overlay hs_recycle hs_porous hs_guss hs_check dj_before dj_patch dj_inject dj_girder dj_fall
    dj_guard dj_emergency dj_after kw_found kw_masonry kw_backfill kw_measure kw_make kw_set kw_riprap
    sd_rock sd_joint sd_lift sd_measure anzen_sign anzen_fence anzen_traffic anzen_ky anzen_newcomer
    anzen_patrol anzen_ppe anzen_firstaid anzen_heat anzen_notice mat_storage mat_count mat_inspect
    rc_neighbor rc_boundary rc_nawabari rc_obstacle rc_obstacle_done rc_progress rc_inspect rc_mismatch
    rc_idea dz_before dz_house dz_damage dz_emergency dz_restored dz_house_damage rv_finish_survey
    rv_damage rv_equipment_before rv_survey_record rv_remove_area rv_protect rv_chipping rv_after_remove
    rv_waste_sort rv_crack_mark rv_inject_seat rv_inject rv_rebar_exposed rv_rust_proof rv_patch
    rv_repair_done rv_tile_mark rv_pin_drill rv_pin_inject rv_pin_insert rv_tile_remove rv_wp_existing
    rv_wp_remove rv_wp_cover rv_drain rv_seal_existing rv_seal_remove rv_ceiling_remove rf_floor
    rv_frame_check rv_lockout rv_equipment_remove rs_store rv_equipment_install rv_trial
    rv_equipment_done rv_zone rv_partition rv_after_protect kt_old kt_remove kt_drain kt_done kd_old
    kd_cover kd_remove kd_anchor kd_grout kd_glass ti_material ti_roughen ti_grout_prep ti_grout
    ti_column ti_isolator ti_damper kk_ext kk_int asb_work_notice asb_enclosure asb_negative asb_remove
    asb_check asb_waste ws_hazard_label ws_hazard_remove ws_storage ws_haul ws_disposal pano_spot
    spot_during material safety panorama measure quality temperature paint layers compaction waterproof
    surface excavation foundation formwork demolition interior opening tunnel closeup
""".split()

REVISION = 3
_PANELS = ("引き（全体）", "寄り（数値・表示）")
_PAPER, _NAVY, _GOLD, _GRAY = (250, 250, 247), (4, 44, 83), (239, 159, 39), (150, 158, 168)
_SIZE, _PREVIEW = (480, 320), (160, 107)

# Which motif each diagram draws, by words in its key (first match wins).
_MOTIFS = (
    ("panorama", ("pano", "panorama", "before", "after", "done", "existing", "old")),
    ("measure", ("measure", "thickness", "dimension", "level", "depth", "section", "flatness", "plumb", "slope",
                 "center", "layout", "sumi", "top")),
    ("gauge", ("test", "pressure", "temp", "slump", "air", "quality", "density", "strength", "hammer", "lux",
               "water", "flow", "insul", "pull", "load", "ut", "rt", "pt", "monitor", "moisture", "noise")),
    ("document", ("document", "material", "receive", "delivery", "label", "manifest", "ticket", "sign", "notice",
                  "record", "mat", "ky")),
    ("closeup", ("weld", "joint", "lap", "gas", "bolt", "anchor", "crack", "closeup", "cover", "rebar", "seal")),
)

DIAGRAMS: dict[str, dict] = {}
for _key in _KEYS:
    _motif = next((m for m, words in _MOTIFS if any(w in _key.split("_") or _key.startswith(w) for w in words)),
                  "scene")
    DIAGRAMS[_key] = {"key": _key, "motif": _motif, "panels": len(_PANELS), "revision": REVISION}
del _key, _motif

_lock = threading.Lock()   # guards the cache of drawn images; drawing itself needs no lock
_cache: dict[tuple, bytes] = {}


def info(key: str) -> dict:
    """A description of the diagram: key, motif, number of panels, revision."""
    return dict(DIAGRAMS[key])


def _png(img: Image.Image) -> bytes:
    out = io.BytesIO()
    img.save(out, "PNG", optimize=True)
    return out.getvalue()


def _motif(draw: ImageDraw.ImageDraw, motif: str, box: tuple[int, int, int, int], close: bool) -> None:
    x0, y0, x1, y1 = box
    w, h = x1 - x0, y1 - y0
    cx, cy = x0 + w // 2, y0 + h // 2
    if motif == "panorama":
        draw.polygon([(x0, y1), (x0 + w // 3, cy), (x0 + w // 2, cy + h // 6), (x0 + 3 * w // 4, y0 + h // 4),
                      (x1, y1)], outline=_NAVY, width=3)
    elif motif == "measure":
        draw.rectangle((cx - 8, y0 + 10, cx + 8, y1 - 10), outline=_NAVY, width=3)
        for i in range(y0 + 20, y1 - 10, 18 if close else 30):
            draw.line((cx - 8, i, cx + 2, i), fill=_GOLD, width=3)
    elif motif == "gauge":
        r = min(w, h) // 3 if close else min(w, h) // 5
        draw.ellipse((cx - r, cy - r, cx + r, cy + r), outline=_NAVY, width=3)
        draw.line((cx, cy, cx + r * 2 // 3, cy - r // 2), fill=_GOLD, width=4)
    elif motif == "document":
        draw.rectangle((cx - w // 6, y0 + 12, cx + w // 6, y1 - 12), outline=_NAVY, width=3)
        for i in range(y0 + 30, y1 - 20, 16):
            draw.line((cx - w // 8, i, cx + w // 8, i), fill=_GRAY, width=2)
    elif motif == "closeup":
        r = min(w, h) // 4
        draw.ellipse((cx - r, cy - r, cx + r, cy + r), outline=_NAVY, width=4)
        draw.line((cx + r * 7 // 10, cy + r * 7 // 10, cx + r * 3 // 2, cy + r * 3 // 2), fill=_NAVY, width=6)
    else:
        draw.rectangle((cx - w // 5, cy - h // 5, cx + w // 5, cy + h // 5), outline=_NAVY, width=3)
    if close:   # the framing of the close shot
        draw.rectangle((x0 + w // 5, y0 + h // 6, x1 - w // 5, y1 - h // 6), outline=_GOLD, width=2)


def _draw(key: str, panels: tuple[int, ...], size: tuple[int, int]) -> bytes:
    spec = DIAGRAMS[key]
    full = Image.new("RGB", _SIZE, _PAPER)
    draw = ImageDraw.Draw(full)
    draw.rectangle((0, 0, _SIZE[0] - 1, _SIZE[1] - 1), outline=_NAVY, width=2)
    draw.text((10, 8), f"{key}  rev.{spec['revision']}", fill=_NAVY)
    width = (_SIZE[0] - 20) // len(panels)
    for slot, index in enumerate(panels):
        box = (10 + slot * width + 6, 34, 10 + (slot + 1) * width - 6, _SIZE[1] - 12)
        draw.rectangle(box, outline=_GRAY, width=1)
        _motif(draw, spec["motif"], box, close=index == 1)
    if size != _SIZE:
        full = full.resize(size, Image.LANCZOS)
    return _png(full)


def render(key: str, preview: bool = False) -> bytes:
    """The diagram with all its panels as a PNG image; a small one when preview is true."""
    if key not in DIAGRAMS:
        raise KeyError(key)
    cache_key = (key, bool(preview))
    with _lock:
        cached = _cache.get(cache_key)
    if cached is None:
        cached = _draw(key, tuple(range(DIAGRAMS[key]["panels"])), _PREVIEW if preview else _SIZE)
        with _lock:
            _cache[cache_key] = cached
    return cached


def render_panel(key: str, index: int = 0) -> bytes:
    """One panel of the diagram (0: wide shot, 1: close shot) as a PNG image."""
    if key not in DIAGRAMS:
        raise KeyError(key)
    index = int(index)
    if not 0 <= index < DIAGRAMS[key]["panels"]:
        raise IndexError(f"diagram {key!r} has no panel {index}")
    return _draw(key, (index,), _SIZE)
