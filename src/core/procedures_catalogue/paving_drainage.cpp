// Built-in templates: paving, drainage, pipelines, retaining walls and
// slopes.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies the photo checklists for asphalt and concrete paving, drainage structures, buried
// pipelines, retaining walls and slopes. The step arrays hold the rows, kTemplates attaches ids,
// display text and lengths to them, and kPavingDrainage exposes the result to kGroups. Nothing
// here runs or changes; the data is read through the group. The six entries take catalogue
// positions 13 to 18 in the order of kTemplates.
const Step kHosoAsSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"路床の締固め状況", DURING, HIN, 1, true, nullptr},
    {"プルーフローリング（たわみ確認）", DURING, HIN, 1, true, nullptr},
    {"路盤材の材料確認・試験成績表", DURING, ZAI, 1, true, nullptr},
    {"下層路盤の敷均し・転圧", DURING, DEKI, 1, true, nullptr},
    {"上層路盤の敷均し・転圧", DURING, DEKI, 1, true, nullptr},
    {"路盤の現場密度試験", DURING, HIN, 1, true, "測点の札と試験器具が分かるように"},
    {"路盤の厚さ確認", DURING, DEKI, 2, true, "スケールを当てて数値が読めるように"},
    {"プライムコートの散布", DURING, HIN, 1, true, nullptr},
    {"タックコートの散布", DURING, HIN, 1, true, nullptr},
    {"基層の敷均し・温度測定", DURING, HIN, 2, true, nullptr},
    {"表層の敷均し・温度測定", DURING, HIN, 2, true, nullptr},
    {"転圧状況（初期・二次・仕上げ）", DURING, DEKI, 2, true, nullptr},
    {"舗装厚の確認（コア採取）", AFTER, DEKI, 1, false, nullptr},
    {"平坦性の測定", AFTER, HIN, 1, false, nullptr},
    {"区画線の設置", AFTER, DEKI, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同一アングルで"},
};

// The roller-compacted concrete row applies only to that kind of slab, as its note says, which is
// why its flag is false while the other eleven rows are true.
const Step kHosoCoSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"路床・路盤の締固め状況", DURING, HIN, 1, true, nullptr},
    {"型枠・レールの設置", DURING, DEKI, 1, true, nullptr},
    {"鉄網・ダウエルバーの設置", DURING, DEKI, 1, true, nullptr},
    {"コンクリートの品質試験", DURING, HIN, 1, true, nullptr},
    {"敷均し・締固め状況", DURING, DEKI, 2, true, nullptr},
    {"表面仕上げ（粗面仕上げ）", DURING, DEKI, 1, true, nullptr},
    {"目地の切込み・注入", DURING, DEKI, 1, true, nullptr},
    {"養生状況", DURING, HIN, 1, true, nullptr},
    {"転圧コンクリートの施工・試験", DURING, HIN, 1, false, "転圧コンクリート版のとき。試験の実施中"},
    {"版厚・出来形の確認", AFTER, DEKI, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Bedding thickness has to be recorded before the precast units are set on it, and joints before
// backfilling buries them. Concrete bedding and the flow check are the two rows with a false flag.
const Step kHaisuiKozobutsuSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"掘削・床付け状況", DURING, DEKI, 1, true, nullptr},
    {"基礎砕石の敷設・厚さ確認", DURING, DEKI, 2, true, nullptr},
    {"基礎コンクリートの打設", DURING, DEKI, 1, false, nullptr},
    {"製品の材料確認（規格・寸法）", DURING, ZAI, 1, true, nullptr},
    {"据付状況（通り・勾配）", DURING, DEKI, 2, true, nullptr},
    {"目地・止水処理", DURING, HIN, 1, true, nullptr},
    {"埋戻し・転圧", DURING, DEKI, 1, true, nullptr},
    {"通水確認", AFTER, HIN, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// All thirteen rows carry a true flag. Trial digging and shoring are filed under ANZEN rather than
// DEKI or HIN, the only rows in these paving and drainage lists to use that category. Slope, cover
// and joints must stay ahead of the backfill row, since they cannot be seen afterwards.
const Step kKanroSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"試掘・既設埋設物の確認", DURING, ANZEN, 1, true, "他企業管との離隔が分かるように"},
    {"土留めの設置状況", DURING, ANZEN, 1, true, nullptr},
    {"掘削・床付け状況", DURING, DEKI, 1, true, nullptr},
    {"基礎砕石・砂基礎の施工", DURING, DEKI, 2, true, nullptr},
    {"管材の材料確認（規格・呼び径）", DURING, ZAI, 1, true, nullptr},
    {"管の布設状況", DURING, DEKI, 2, true, nullptr},
    {"管の勾配・土被りの確認", DURING, DEKI, 2, true, nullptr},
    {"継手の接合状況", DURING, HIN, 1, true, nullptr},
    {"水密試験・通水試験", DURING, HIN, 1, true, nullptr},
    {"埋戻し・締固め", DURING, HIN, 2, true, nullptr},
    {"路面復旧状況", AFTER, DEKI, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// The rebound hammer and crack survey rows apply only to structures that are subject to them, so
// they are flagged false and their notes begin with that condition. kConcreteSteps has rows with
// the same titles but different notes, so a title alone does not identify a row across templates.
const Step kYohekiSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"掘削・床付け状況", DURING, DEKI, 1, true, nullptr},
    {"基礎砕石・均しコンクリート", DURING, DEKI, 1, true, nullptr},
    {"配筋状況・かぶり確認", DURING, DEKI, 2, true, nullptr},
    {"型枠建込み状況", DURING, DEKI, 1, true, nullptr},
    {"コンクリートの品質試験", DURING, HIN, 1, true, nullptr},
    {"コンクリート打設状況", DURING, DEKI, 1, true, nullptr},
    {"水抜き孔・吸出し防止材の設置", DURING, DEKI, 1, true, nullptr},
    {"裏込め材の投入・締固め", DURING, HIN, 2, true, nullptr},
    {"伸縮目地・止水板の設置", DURING, DEKI, 1, false, nullptr},
    {"出来形寸法の確認（天端・高さ）", AFTER, DEKI, 2, true, nullptr},
    {"テストハンマーによる強度推定", AFTER, HIN, 1, false, "対象構造物のとき。測定箇所の格子と打撃の様子"},
    {"ひび割れ調査", AFTER, HIN, 1, false, "対象構造物のとき。クラックスケールで幅が読めるように"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Several slope methods share this list, so five of the twelve rows are flagged false: mesh, spray
// quality tests, anchors, pull-out tests and planting. The pull-out row only makes sense where the
// anchor row is used, so treat the two as a pair when changing either. A planted slope without
// anchors would skip both.
const Step kNomenSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"法面の整形・不陸整正", DURING, DEKI, 1, true, nullptr},
    {"法勾配の確認", DURING, DEKI, 1, true, "勾配定規を当てて"},
    {"使用材料の確認", DURING, ZAI, 1, true, nullptr},
    {"金網・ラス張りの設置", DURING, DEKI, 1, false, nullptr},
    {"吹付け・法枠の施工状況", DURING, DEKI, 2, true, nullptr},
    {"吹付け厚さ・法枠断面の確認", DURING, DEKI, 2, true, nullptr},
    {"吹付けモルタル・コンクリートの品質試験", DURING, HIN, 1, false, "配合毎に試験の実施中"},
    {"鉄筋挿入工・アンカーの施工", DURING, DEKI, 1, false, nullptr},
    {"アンカー・鉄筋挿入工の引抜き試験", DURING, HIN, 1, false, "計器の読みとアンカーの番号"},
    {"植生（種子吹付け・張芝）", DURING, DEKI, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// The third string is not unique: the asphalt and concrete entries both use 舗装工. Tell templates
// apart by the first string, which differs in every entry here. std::size follows the arrays, so
// adding a step needs no count edited by hand.
const Template kTemplates[] = {
    {"hoso_as", "アスファルト舗装工", "舗装工",
     "路床から表層・区画線までの基本手順",
     kHosoAsSteps, std::size(kHosoAsSteps)},
    {"hoso_co", "コンクリート舗装工", "舗装工",
     "路盤からコンクリート版・目地までの基本手順",
     kHosoCoSteps, std::size(kHosoCoSteps)},
    {"haisui_kozobutsu", "排水構造物工（側溝・集水桝）", "排水構造物工",
     "二次製品据付を中心とした基本手順",
     kHaisuiKozobutsuSteps, std::size(kHaisuiKozobutsuSteps)},
    {"kanro", "管路工（上下水道・埋設管）", "管路工",
     "試掘・土留めから水密試験・路面復旧まで",
     kKanroSteps, std::size(kKanroSteps)},
    {"yoheki", "擁壁工", "擁壁工",
     "床付けから水抜き・裏込めまでの基本手順",
     kYohekiSteps, std::size(kYohekiSteps)},
    {"nomen", "法面工・護岸工", "法面工",
     "法面整形から吹付け・法枠までの基本手順",
     kNomenSteps, std::size(kNomenSteps)},
};

}  // namespace

// The name must match the declaration in groups.cpp exactly, since no shared declaration is
// visible here to catch a mismatch before linking.
extern const Group kPavingDrainage;
// Adding a seventh template would extend this group to position 19 and push every later group
// along by one, so the position comments in groups.cpp would need updating too.
const Group kPavingDrainage = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
