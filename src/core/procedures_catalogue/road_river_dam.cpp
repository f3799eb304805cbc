// Built-in templates: road maintenance, rivers and dams.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies the photo checklists for pavement repair, road upkeep, river works and dams. The four
// step arrays are listed in kTemplates and published through kRoadRiverDam, which kGroups places
// at positions 49 to 52. All four lists open with a BEFORE photo and close with an AFTER photo
// whose note asks for the same position and direction, so those two rows work as a pair.
const Step kHosoShuzenSteps[] = {
    {"着手前の路面の状況", BEFORE, OTHER, 1, true, "損傷の状況。完成時に同じ位置で撮る"},
    {"縦横断測量・切削計画", DURING, DEKI, 1, true, nullptr},
    {"路面切削（幅・厚さ）", DURING, DEKI, 2, true, "切削厚にスケールを当てる"},
    {"切削面の清掃・タックコート", DURING, HIN, 1, true, nullptr},
    {"オーバーレイ・打換えの舗設（温度）", DURING, HIN, 2, true, "温度計の表示と舗設の状況"},
    {"路上再生の施工", DURING, HIN, 1, false, nullptr},
    {"排水性舗装の施工・現場透水試験", DURING, HIN, 1, false, nullptr},
    {"グースアスファルトの施工", DURING, HIN, 1, false, nullptr},
    {"平坦性・厚さの確認", AFTER, DEKI, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同じ位置・同じ向きで"},
};

// Only the first and last rows are flagged true, because the six in between are separate kinds of
// repair. A pothole job, for example, would use the damage photo, the patching row and the
// finished photo.
const Step kDoroIjiSteps[] = {
    {"損傷の状況（施工前）", BEFORE, OTHER, 1, true, "位置が分かる引きとスケールを当てた寄り"},
    {"打換え・パッチング", DURING, DEKI, 1, false, nullptr},
    {"ひび割れの処理・注入工", DURING, HIN, 1, false, nullptr},
    {"桁補強（鋼桁補強工）", DURING, HIN, 1, false, nullptr},
    {"落橋防止装置の取付け", DURING, DEKI, 1, false, nullptr},
    {"防護柵等の新設・更新・修理", DURING, DEKI, 1, false, nullptr},
    {"応急処理", DURING, OTHER, 1, false, "安全を確保してから"},
    {"施工後の状況", AFTER, OTHER, 1, true, "施工前と同じ位置・同じ向きで"},
};

// The backing stone row follows the stone-laying row, but its note asks for the photo before
// stacking or burial, so rely on the note for the timing. Making the foot protection blocks is
// listed ahead of placing them.
const Step kKasenSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"護岸基礎工", DURING, DEKI, 1, true, nullptr},
    {"石・ブロック積（張）の施工", DURING, DEKI, 2, true, nullptr},
    {"裏込め材の厚さ", DURING, DEKI, 1, true, "積む前・埋まる前に。スケールを当てる"},
    {"法長・厚さの出来形", DURING, DEKI, 2, true, nullptr},
    {"根固めブロックの製作", DURING, HIN, 1, false, nullptr},
    {"根固めブロックの据付け", DURING, DEKI, 1, false, nullptr},
    {"捨石の投入・均し", DURING, DEKI, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同じ位置・同じ向きで"},
};

// Bedrock must be recorded before the first pour covers it, and joint treatment before the next
// lift.
const Step kSaboDamSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"基礎岩盤の清掃・確認", DURING, HIN, 1, true, "打設の前に。浮石・水の処理"},
    {"打継目の処理・モルタル塗り込み", DURING, HIN, 1, true, nullptr},
    {"コンクリートの打込み・締固め（リフト）", DURING, DEKI, 2, true, nullptr},
    {"コンクリートの品質試験", DURING, HIN, 1, true, nullptr},
    {"出来形の確認（天端・幅・高さ）", AFTER, DEKI, 2, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同じ位置・同じ向きで"},
};

// These summaries list the contents of their step arrays in prose, so adding or removing a step
// calls for a matching edit here; nothing checks that the two agree.
const Template kTemplates[] = {
    {"hoso_shuzen", "舗装の修繕（切削オーバーレイ・打換え・路上再生・排水性 等）", "舗装修繕",
     "着手前の路面、切削、タックコート、オーバーレイ・打換え、路上再生、排水性舗装（現場透水試験）、グースアスファルト、平坦性・厚さ",
     kHosoShuzenSteps, std::size(kHosoShuzenSteps)},
    {"doro_iji", "道路の維持・修繕（補修・橋梁補強・防護柵 等）", "道路維持修繕",
     "損傷の状況（施工前）、打換え・パッチング、ひび割れの処理・注入、鋼桁補強、落橋防止装置、防護柵等、応急処理、施工後",
     kDoroIjiSteps, std::size(kDoroIjiSteps)},
    {"kasen", "河川工（護岸・根固め・捨石）", "河川工",
     "護岸の基礎、石・ブロック積（張）、裏込め材の厚さ、法長・厚さの出来形、根固めブロックの製作・据付け、捨石",
     kKasenSteps, std::size(kKasenSteps)},
    {"sabo_dam", "砂防堰堤・コンクリートダム", "砂防・ダム工",
     "基礎岩盤の清掃・確認、打継目の処理、リフトごとの打込み・締固め、品質試験、天端・幅・高さの出来形",
     kSaboDamSteps, std::size(kSaboDamSteps)},
};

}  // namespace

extern const Group kRoadRiverDam;
const Group kRoadRiverDam = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
