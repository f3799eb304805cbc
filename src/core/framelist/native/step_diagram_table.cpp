// The explanatory diagram of every step of the built-in catalogue.
// Each row lists one template's diagram keys in the order of that template's
// steps in the compiled catalogue; the step names themselves come from the
// catalogue, so they are written down only once.
#include "step_diagrams.h"

#include <iterator>

namespace vantiro::framelist {
namespace {

// Position is the only link between a key and its step, since no step name stands here. Inserting,
// dropping or swapping a step in the catalogue needs the same edit at the same place in this
// array, or the later steps take their neighbours' diagrams. Here position 4 is doko_dig; an entry
// added before it without a matching step would push doko_dig to the fifth step. The same holds
// for the arrays below.
const char* const kDoko[] = {
    "pano_ground", "doko_chohari", "doko_safety", "doko_dig", "doko_dewater", "doko_floor", "doko_plate",
    "doko_measure", "doko_backfill_material", "doko_backfill", "doko_compact", "doko_density", "doko_haul",
    "pano_ground",
};
// A key may stand more than once in a template: pano_ground is at positions 1 and 9. Both entries
// are needed, because each fills the place of its own step.
const char* const kJibanKairyo[] = {
    "pano_ground", "jiban_material", "jiban_machine", "jiban_layout", "jiban_mixing", "jiban_dosage",
    "jiban_top", "jiban_specimen", "pano_ground",
};
// Position 11, kui_rt, comes first in the map through kKiseiKuiOrder. Moving a step here also
// means renumbering that list, which refers to these entries by position and not by key.
const char* const kKiseiKui[] = {
    "pano_ground", "kui_receive", "document", "kui_center", "kui_rig", "kui_insert", "kui_grout",
    "kui_bearing", "kui_load", "kui_weld", "kui_rt", "kui_head", "kui_cut", "pano_ground",
};
// slump_air is a key of its own, apart from the slump and con_air entries of kConcrete. It is
// shared with kHosoCo, kYoheki, kKyoryo and kSaboDam, so renaming the diagram touches five arrays.
const char* const kBashoUchiKui[] = {
    "pano_ground", "bk_casing", "bk_dig", "bk_sample", "bk_wall", "bk_slime", "bk_cage", "bk_cage_insert",
    "slump_air", "bk_tremie", "specimen", "bk_head", "pano_ground",
};
const char* const kJigyo[] = {
    "jg_gravel", "jg_level", "jg_vapor", "jg_blinding", "jg_pile_rebar", "jg_pile_waste",
};
// tekkin_inspect also serves the ninth step of kKiroku, and document appears in kKiseiKui and
// kZairyoKyotsu too. Sharing a key is harmless to the lookups: diagram_by_step gathers keys in a
// set, so two fitting steps with the same key still count as one answer.
const char* const kTekkin[] = {
    "tekkin_receive", "document", "tekkin_storage", "rebar", "tekkin_lap", "tekkin_gas", "cover",
    "tekkin_overview", "tekkin_inspect", "tekkin_walkway", "form_cleaning",
};
const char* const kTsugite[] = {
    "tg_material", "tg_mech", "tg_mech_check", "tg_weld", "tg_weld_test", "tg_fix",
};
const char* const kKatawaku[] = {
    "kata_material", "kata_release", "kata_erect", "kata_support", "kata_plumb", "kata_dimension", "kata_tie",
    "kata_stripped",
};
// The longest array, with 23 keys. Its map order starts with positions 19 and 20, ndt_strength and
// rebar_scan, so a step added before them shifts the numbers in kConcreteOrder.
const char* const kConcrete[] = {
    "con_trial", "con_ticket", "con_drain", "con_pump", "con_prep", "slump", "con_air", "con_chloride",
    "con_temp", "specimen", "con_pour", "concrete", "con_joint", "con_finish", "con_cure", "con_strength",
    "con_dimension", "con_hammer", "ndt_strength", "rebar_scan", "con_crack", "con_repair", "pano_structure",
};
// steel_ut is also the fourth key of kKojo. If steps of the same name in two templates had
// different keys, diagram_by_step called without a work type would find two keys and return ""
// instead of choosing one.
const char* const kTekkotsu[] = {
    "steel_receive", "steel_anchor", "steel_base_mortar", "steel_erect", "steel_plumb", "steel",
    "steel_final", "weld", "steel_ut", "steel_pt", "steel_stud", "steel_fireproof", "pano_steel",
};
const char* const kKojo[] = {
    "kj_template", "kj_cut", "kj_weld", "steel_ut", "kj_inspect", "kj_trial", "kj_blast", "kj_paint",
};
const char* const kAnchor[] = {
    "anc_layout", "anc_material", "anc_drill", "anc_clean", "anc_set", "anc_pull", "anc_done",
};
// road_base fills positions 5 and 6, and road_paving 11 and 12: neighbouring steps that share a
// diagram. Removing one as a duplicate would move road_base_density from position 7 to 6 and shift
// the rest of the template with it.
const char* const kHosoAs[] = {
    "pano_road", "road_subgrade", "road_proof", "road_aggregate", "road_base", "road_base",
    "road_base_density", "road_base_thickness", "road_prime", "road_tack", "road_paving", "road_paving",
    "road_rolling", "road_core", "road_flatness", "road_marking", "pano_road",
};
const char* const kHosoCo[] = {
    "pano_road", "road_subgrade", "coroad_form", "coroad_dowel", "slump_air", "coroad_spread",
    "coroad_texture", "coroad_joint", "coroad_cure", "rcc_test", "coroad_thickness", "pano_road",
};
const char* const kHaisuiKozobutsu[] = {
    "pano_ground", "ditch_dig", "ditch_base", "ditch_base_concrete", "ditch_product", "ditch_set",
    "ditch_joint", "ditch_backfill", "ditch_flow", "pano_ground",
};
const char* const kKanro[] = {
    "pano_road", "pipe_trial", "pipe_shoring", "pipe_dig", "pipe_bed", "pipe_material", "pipe_lay",
    "pipe_cover_depth", "pipe", "pipe_watertight", "pipe_backfill", "pipe_restore", "pano_road",
};
// Positions 12 and 13, con_hammer and con_crack, lead the map order of this template, although the
// catalogue has them near the end. diagram_for finds them by step name, so this order does not
// change its result.
const char* const kYoheki[] = {
    "pano_ground", "wall_dig", "wall_base", "wall_rebar", "wall_form", "slump_air", "wall_pour", "wall",
    "wall_backfill", "wall_joint", "wall_measure", "con_hammer", "con_crack", "pano_wall",
};
const char* const kNomen[] = {
    "pano_slope", "slope_trim", "slope_grade", "slope_material", "slope_mesh", "slope_spray", "slope",
    "nm_spray_test", "slope_anchor", "nm_pull", "slope_vegetation", "pano_slope",
};
const char* const kAshiba[] = {
    "ashiba_material", "ashiba_base", "ashiba_post", "scaffold", "ashiba_rail", "ashiba_stair",
    "ashiba_sheet", "ashiba_inspect", "ashiba_recheck", "ashiba_dismantle",
};
const char* const kYamadome[] = {
    "pano_ground", "yama_material", "yama_drive", "yama_embed", "yama_lagging", "yama_strut", "yama_monitor",
    "yama_deck", "yama_pull",
};
// A planned key takes effect in guide_for only if the DIAGRAMS registry of framesketch holds it. A
// misspelt key raises no error there: the guide quietly falls back to the rule-based choice of
// _select_diagram.
const char* const kKaitai[] = {
    "pano_demolition", "kaitai_asbestos", "kaitai_enclosure", "kaitai_soundproof", "dm_noise", "dm_label",
    "kaitai_interior", "kaitai_structure", "kaitai_water", "kaitai_loading", "kaitai_manifest",
    "kaitai_foundation", "dm_pave", "dm_buried", "kaitai_level", "pano_demolition",
};
const char* const kBousui[] = {
    "bousui_substrate", "bousui_moisture", "bousui_material", "bousui_primer", "bousui_corner",
    "bousui_layer", "bousui_overlap", "bousui_drain", "bs_insul", "bousui_protect", "water_test",
    "pano_rooftop",
};
const char* const kSealing[] = {
    "seal_material", "seal_simple", "seal_primer", "seal_backup", "seal_fill", "seal_adhesion", "seal_done",
};
const char* const kTosou[] = {
    "tosou_before", "tosou_material", "tosou_prep", "tosou_coat1", "tosou_coat2", "tosou_coat3",
    "tosou_thickness", "tosou_adhesion", "pano_building",
};
const char* const kNaisou[] = {
    "pano_room", "naisou_sumi", "naisou_material", "naisou_stud", "naisou_brace", "naisou_insulation",
    "naisou_board", "naisou_putty", "naisou_finish", "pano_room",
};
// ya_gutter is used again in kKaishuToi, so a change to that diagram shows in both templates.
const char* const kYane[] = {
    "yane_deck", "yane_material", "roof", "yane_roofing", "yane_ridge", "yane_seal", "ya_gutter",
    "pano_house",
};
const char* const kTategu[] = {
    "tategu_opening", "tategu_material", "tategu_frame", "tategu_anchor", "tategu_seal", "tategu_glass",
    "tategu_operate", "pano_building",
};
const char* const kTileSakan[] = {
    "tile_substrate", "tile_material", "tile_mortar", "ts_finish_coat", "ts_sl", "tile_layout", "tile_set",
    "tile_grout", "tile_tap", "tile_pull", "pano_building",
};
const char* const kAlc[] = {
    "pw_material", "pw_block_rebar", "pw_block_lay", "pw_hardware", "pw_alc", "pw_ecp",
};
const char* const kIshi[] = {
    "st_material", "st_base", "st_fix", "st_backfill", "st_floor", "st_joint",
};
const char* const kMokko[] = {
    "wd_label", "wd_moisture", "wd_preserve", "wd_joint", "wd_frame", "wd_hardware",
};
const char* const kKinzoku[] = {
    "mt_material", "mt_support", "mt_hidden", "mt_panel", "mt_coping",
};
const char* const kCw[] = {
    "cw_inspect", "cw_pc_form", "cw_fastener", "cw_erect", "cw_firestop", "cw_seal",
};
const char* const kYuka[] = {
    "fl_material", "fl_base", "fl_sheet", "fl_weld", "fl_coat", "fl_carpet",
};
const char* const kUnit[] = {
    "un_material", "un_oa", "un_partition", "un_booth", "un_misc",
};
// gk_color and gk_green also close kKaishuKankyo, in the opposite order. Each array follows the
// steps of its own template, so shared keys need not keep the same sequence.
const char* const kGaikou[] = {
    "pano_ground", "gaikou_layout", "gaikou_base", "gaikou_curb", "gaikou_paving", "gk_color", "gk_gravel",
    "gaikou_fence", "gaikou_planting", "gk_green", "pano_ground",
};
const char* const kDenki[] = {
    "denki_route", "denki_material", "electrical", "denki_wiring", "denki_panel", "denki_earth",
    "denki_insulation", "denki_fixture", "denki_trial", "denki_lux", "pano_room",
};
const char* const kDenkiGaikou[] = {
    "eg_material", "eg_base", "eg_conduit", "eg_handhole", "eg_pole", "eg_light",
};
const char* const kKyuhaisui[] = {
    "kyu_route", "kyu_material", "kyu_slope", "kyu_support", "insulation", "kyu_pressure", "kyu_fixture",
    "kyu_flow", "kyu_water", "pano_room",
};
const char* const kKucho[] = {
    "kucho_route", "kucho_material", "kucho_joint", "duct", "kucho_insulation", "kucho_unit",
    "kucho_airtight", "kucho_airflow", "pano_room",
};
const char* const kShoubou[] = {
    "shoubou_material", "shoubou_pipe", "shoubou_pressure", "shoubou_head", "shoubou_panel", "shoubou_test",
    "shoubou_witness", "pano_room",
};
// mat_delivery is shared with kZairyoKyotsu, kKaishuSetsubi and kKaishuKankyo, while the other
// eight keys stand in this array alone.
const char* const kSetsubiTokushu[] = {
    "mat_delivery", "me_control", "me_gas", "me_well_dig", "me_well_pump", "me_septic", "me_elevator",
    "me_parking", "me_medical",
};
const char* const kSleeve[] = {
    "sv_material", "sv_sleeve", "sv_insert", "sv_through", "sv_base_rebar", "sv_base_pour", "sv_paint",
};
// Positions 12 to 15 come first in the map, and position 7, kyo_deck_pour, comes before position
// 6, slump_air. This is the one template whose order list also swaps two neighbours in the middle
// of the run.
const char* const kKyoryo[] = {
    "pano_bridge", "bridge", "kyo_girder", "kyo_splice", "kyo_deck_rebar", "slump_air", "kyo_deck_pour",
    "kyo_waterproof", "kyo_pave", "kyo_joint", "kyo_rail", "con_hammer", "con_crack", "ndt_strength",
    "rebar_scan", "pano_bridge",
};
const char* const kTunnel[] = {
    "tun_portal", "tun_excavation", "tun_support", "tun_shotcrete", "tun_shot_test", "tun_bolt",
    "tun_bolt_pull", "tun_sheet", "tun_lining", "tun_invert", "con_hammer", "con_crack", "tun_section",
    "pano_tunnel",
};
const char* const kKyoryoKabu[] = {
    "pano_bridge", "kb_base", "kb_rebar", "kb_form", "kb_pour", "kb_shoe", "kb_measure", "con_hammer",
    "con_crack", "ndt_strength", "rebar_scan", "pano_bridge",
};
const char* const kPcKeta[] = {
    "pc_receive", "pc_sheath", "pc_stress", "pc_grout", "pc_segment", "pc_erect",
};
const char* const kKyodoko[] = {
    "pano_road", "kc_dig", "kc_cast", "kc_precast", "kc_conduit", "kc_box", "kc_backfill",
};
const char* const kHosoShuzen[] = {
    "hs_before", "hs_survey", "hs_mill", "hs_tack", "hs_overlay", "hs_recycle", "hs_porous", "hs_guss",
    "hs_check", "pano_road",
};
const char* const kDoroIji[] = {
    "dj_before", "dj_patch", "dj_inject", "dj_girder", "dj_fall", "dj_guard", "dj_emergency", "dj_after",
};
const char* const kKasen[] = {
    "pano_slope", "kw_found", "kw_masonry", "kw_backfill", "kw_measure", "kw_make", "kw_set", "kw_riprap",
    "pano_slope",
};
const char* const kSaboDam[] = {
    "pano_structure", "sd_rock", "sd_joint", "sd_lift", "slump_air", "sd_measure", "pano_structure",
};
const char* const kAnzenKyotsu[] = {
    "anzen_sign", "anzen_fence", "anzen_traffic", "anzen_ky", "anzen_newcomer", "anzen_patrol", "anzen_ppe",
    "anzen_firstaid", "anzen_heat", "anzen_notice",
};
const char* const kZairyoKyotsu[] = {
    "mat_delivery", "document", "mat_storage", "mat_count", "mat_inspect",
};
// rc_inspect stands at positions 7, 8, 10 and 11, with tekkin_inspect between them at 9. The four
// equal keys cannot be told apart by value, so kKirokuOrder has to name them by position.
const char* const kKiroku[] = {
    "rc_neighbor", "rc_boundary", "rc_nawabari", "rc_obstacle", "rc_obstacle_done", "rc_progress",
    "rc_inspect", "rc_inspect", "tekkin_inspect", "rc_inspect", "rc_inspect", "rc_mismatch", "rc_idea",
};
const char* const kJiko[] = {
    "dz_before", "dz_house", "dz_damage", "dz_emergency", "dz_restored", "dz_house_damage",
};
const char* const kKaishuChosa[] = {
    "pano_building", "rv_finish_survey", "rv_damage", "rv_equipment_before", "rv_survey_record",
};
const char* const kKaishuTekkyo[] = {
    "rv_remove_area", "rv_protect", "rv_chipping", "rv_after_remove", "rv_waste_sort", "kaitai_loading",
};
const char* const kKaishuShitaji[] = {
    "rv_crack_mark", "rv_inject_seat", "rv_inject", "rv_rebar_exposed", "rv_rust_proof", "rv_patch",
    "rv_repair_done",
};
const char* const kKaishuTile[] = {
    "rv_tile_mark", "rv_pin_drill", "rv_pin_inject", "rv_pin_insert", "rv_tile_remove", "tile_set",
    "tile_tap", "pano_building",
};
const char* const kKaishuBousui[] = {
    "rv_wp_existing", "rv_wp_remove", "rv_wp_cover", "bousui_substrate", "rv_drain", "bousui_layer",
    "pano_rooftop",
};
// Six keys, and kTosou holds each of them as well; tosou_material, tosou_thickness and
// tosou_adhesion have no step here. Renaming one of the shared diagrams means editing both arrays.
const char* const kKaishuTosou[] = {
    "tosou_before", "tosou_prep", "tosou_coat1", "tosou_coat2", "tosou_coat3", "pano_building",
};
// The first two keys are this template's own; the other five come from kSealing, which goes on to
// seal_adhesion before seal_done.
const char* const kKaishuSealing[] = {
    "rv_seal_existing", "rv_seal_remove", "seal_simple", "seal_primer", "seal_backup", "seal_fill",
    "seal_done",
};
const char* const kKaishuNaisou[] = {
    "pano_room", "rv_ceiling_remove", "rf_floor", "rv_frame_check", "naisou_board", "naisou_finish",
    "pano_room",
};
const char* const kKaishuSetsubi[] = {
    "rv_equipment_before", "rv_lockout", "rv_equipment_remove", "rs_store", "mat_delivery",
    "rv_equipment_install", "rv_trial", "rv_equipment_done",
};
const char* const kKaishuYojo[] = {
    "rv_zone", "rv_protect", "rv_partition", "rv_after_protect", "pano_room",
};
const char* const kKaishuToi[] = {
    "kt_old", "kt_remove", "ya_gutter", "kt_drain", "mt_coping", "kt_done",
};
const char* const kKaishuTategu[] = {
    "kd_old", "kd_cover", "kd_remove", "kd_anchor", "kd_grout", "kd_glass",
};
const char* const kTaishin[] = {
    "ti_material", "ti_roughen", "ti_grout_prep", "ti_grout", "ti_column", "ti_isolator", "ti_damper",
};
// Mostly borrowed keys: bs_insul is also in kBousui and kd_glass in kKaishuTategu. Only kk_ext and
// kk_int belong to this array alone.
const char* const kKaishuKankyo[] = {
    "mat_delivery", "bs_insul", "kk_ext", "kd_glass", "kk_int", "gk_green", "gk_color",
};
const char* const kIshiwata[] = {
    "kaitai_asbestos", "asb_work_notice", "asb_enclosure", "asb_negative", "asb_remove", "asb_check",
    "asb_waste",
};
const char* const kHaiki[] = {
    "ws_hazard_label", "ws_hazard_remove", "ws_storage", "ws_haul", "ws_disposal",
};
// The shortest array. With three steps, its first and last share pano_spot and only the middle one
// differs.
const char* const kSpot[] = {
    "pano_spot", "spot_during", "pano_spot",
};

// Each order list names every position of its key array exactly once. This one has 14 entries for
// the 14 keys of kKiseiKui: 11 comes first, so kui_rt leads, then 1 to 10, then 12 to 14. A new
// step needs its number added here and the later numbers raised. An unsigned char is wide enough,
// as the highest position in use is 23.
const unsigned char kKiseiKuiOrder[] = {11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};
// Starts ndt_strength (19), rebar_scan (20), con_ticket (2), con_trial (1), then runs on in step
// order from 3, leaving out the two already listed.
const unsigned char kConcreteOrder[] = {19, 20, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                        13, 14, 15, 16, 17, 18, 21, 22, 23};
const unsigned char kTekkotsuOrder[] = {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
const unsigned char kKojoOrder[] = {4, 1, 2, 3, 5, 6, 7, 8};
const unsigned char kYohekiOrder[] = {12, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14};
// Reads con_hammer, con_crack, ndt_strength, rebar_scan, then positions 1 to 5, then 7 before 6,
// then 8 to 11 and the closing pano_bridge at 16.
const unsigned char kKyoryoOrder[] = {12, 13, 14, 15, 1, 2, 3, 4, 5, 7, 6, 8, 9, 10, 11, 16};
const unsigned char kTunnelOrder[] = {11, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
// Moves positions 8 to 11 to the front as a block. The rc_inspect at 7 stays behind rc_progress at
// 6, so the equal keys end up in two places.
const unsigned char kKirokuOrder[] = {8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 12, 13};
const unsigned char kKyoryoKabuOrder[] = {8, 9, 10, 11, 1, 2, 3, 4, 5, 6, 7, 12};

// Map order inside the template: step order.
template <std::size_t N>
constexpr TemplateDiagrams row(const char* key, const char* const (&keys)[N]) {
    // The parameter is a reference to an array, so N comes from the array itself: kDoko gives 14,
    // and the length follows when a key is added. The null order with length 0 marks a template
    // listed in step order. The row keeps pointers only, which stay valid because the key arrays
    // have static storage.
    return {key, keys, N, nullptr, 0};
}
// Map order inside the template: the listed 1-based step positions.
template <std::size_t N, std::size_t M>
constexpr TemplateDiagrams row(const char* key, const char* const (&keys)[N], const unsigned char (&order)[M]) {
    // N and M are deduced separately, so the compiler accepts an order list shorter or longer than
    // its key array. Keeping the two equal is up to whoever edits them; the nine pairs here match,
    // for example 23 and 23 for concrete.
    return {key, keys, N, order, M};
}

}  // namespace

// Catalogue order.
const TemplateDiagrams kStepDiagrams[] = {
    row("doko", kDoko),
    row("jiban_kairyo", kJibanKairyo),
    row("kisei_kui", kKiseiKui, kKiseiKuiOrder),
    row("basho_uchi_kui", kBashoUchiKui),
    row("jigyo", kJigyo),
    row("tekkin", kTekkin),
    row("tsugite", kTsugite),
    row("katawaku", kKatawaku),
    row("concrete", kConcrete, kConcreteOrder),
    row("tekkotsu", kTekkotsu, kTekkotsuOrder),
    row("kojo", kKojo, kKojoOrder),
    row("anchor", kAnchor),
    row("hoso_as", kHosoAs),
    row("hoso_co", kHosoCo),
    row("haisui_kozobutsu", kHaisuiKozobutsu),
    row("kanro", kKanro),
    row("yoheki", kYoheki, kYohekiOrder),
    row("nomen", kNomen),
    row("ashiba", kAshiba),
    row("yamadome", kYamadome),
    row("kaitai", kKaitai),
    row("bousui", kBousui),
    row("sealing", kSealing),
    row("tosou", kTosou),
    row("naisou", kNaisou),
    row("yane", kYane),
    row("tategu", kTategu),
    row("tile_sakan", kTileSakan),
    row("alc", kAlc),
    row("ishi", kIshi),
    row("mokko", kMokko),
    row("kinzoku", kKinzoku),
    row("cw", kCw),
    row("yuka", kYuka),
    row("unit", kUnit),
    row("gaikou", kGaikou),
    row("denki", kDenki),
    row("denki_gaikou", kDenkiGaikou),
    row("kyuhaisui", kKyuhaisui),
    row("kucho", kKucho),
    row("shoubou", kShoubou),
    row("setsubi_tokushu", kSetsubiTokushu),
    row("sleeve", kSleeve),
    row("kyoryo", kKyoryo, kKyoryoOrder),
    row("tunnel", kTunnel, kTunnelOrder),
    row("kyoryo_kabu", kKyoryoKabu, kKyoryoKabuOrder),
    row("pc_keta", kPcKeta),
    row("kyodoko", kKyodoko),
    row("hoso_shuzen", kHosoShuzen),
    row("doro_iji", kDoroIji),
    row("kasen", kKasen),
    row("sabo_dam", kSaboDam),
    row("anzen_kyotsu", kAnzenKyotsu),
    row("zairyo_kyotsu", kZairyoKyotsu),
    row("kiroku", kKiroku, kKirokuOrder),
    row("jiko", kJiko),
    row("kaishu_chosa", kKaishuChosa),
    row("kaishu_tekkyo", kKaishuTekkyo),
    row("kaishu_shitaji", kKaishuShitaji),
    row("kaishu_tile", kKaishuTile),
    row("kaishu_bousui", kKaishuBousui),
    row("kaishu_tosou", kKaishuTosou),
    row("kaishu_sealing", kKaishuSealing),
    row("kaishu_naisou", kKaishuNaisou),
    row("kaishu_setsubi", kKaishuSetsubi),
    row("kaishu_yojo", kKaishuYojo),
    row("kaishu_toi", kKaishuToi),
    row("kaishu_tategu", kKaishuTategu),
    row("taishin", kTaishin),
    row("kaishu_kankyo", kKaishuKankyo),
    row("ishiwata", kIshiwata),
    row("haiki", kHaiki),
    row("spot", kSpot),
};
// Taken from the array bound, so it follows the rows by itself; it is 73 now.
const std::size_t kStepDiagramsCount = std::size(kStepDiagrams);

// The order in which a reader walking STEP_DIAGRAMS meets the templates (not
// catalogue order; nine templates also list some steps out of step order, see
// their rows). Host lists show the map in this order; the lookups never
// depend on it.
const char* const kMapOrder[] = {
    "doko", "jiban_kairyo", "kisei_kui", "basho_uchi_kui", "tekkin", "katawaku", "concrete", "tekkotsu",
    "hoso_as", "hoso_co", "haisui_kozobutsu", "kanro", "yoheki", "nomen", "ashiba", "yamadome", "kaitai",
    "bousui", "tosou", "naisou", "yane", "tategu", "tile_sakan", "gaikou", "denki", "kyuhaisui", "kucho",
    "shoubou", "kyoryo", "tunnel", "anzen_kyotsu", "zairyo_kyotsu", "anchor", "sealing", "kaishu_chosa",
    "kaishu_tekkyo", "kaishu_shitaji", "kaishu_tile", "kaishu_bousui", "kaishu_tosou", "kaishu_sealing",
    "kaishu_naisou", "kaishu_setsubi", "kaishu_yojo", "ishiwata", "spot", "kiroku", "jiko", "haiki", "jigyo",
    "tsugite", "kojo", "sleeve", "alc", "ishi", "mokko", "kinzoku", "cw", "yuka", "unit", "kaishu_toi",
    "kaishu_tategu", "taishin", "kaishu_kankyo", "denki_gaikou", "setsubi_tokushu", "kyoryo_kabu", "pc_keta",
    "kyodoko", "hoso_shuzen", "doro_iji", "kasen", "sabo_dam",
};
// Also 73: kMapOrder names the same templates as kStepDiagrams, each once, in another sequence.
// jigyo, for example, is fifth in the catalogue and fiftieth here. A new template has to be
// entered in both lists to keep them matched, since nothing here compares the two counts.
const std::size_t kMapOrderCount = std::size(kMapOrder);

}  // namespace vantiro::framelist
