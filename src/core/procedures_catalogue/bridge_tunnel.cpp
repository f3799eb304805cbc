// Built-in templates: bridges, tunnels and utility tunnels.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// The four optional AFTER rows are surveys that apply only to designated structures or contracts.
// The twelve required rows ask for 16 photos: two each for bearings, girders, joints and deck
// rebar, and one for each of the other eight.
const Step kKyoryoSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"支承の据付・据付高の確認", DURING, DEKI, 2, true, nullptr},
    {"桁の架設状況", DURING, DEKI, 2, true, nullptr},
    {"溶接部・高力ボルトの状況", DURING, HIN, 2, true, nullptr},
    {"床版型枠・配筋状況", DURING, DEKI, 2, true, nullptr},
    {"床版コンクリートの品質試験", DURING, HIN, 1, true, nullptr},
    {"床版コンクリートの打設", DURING, DEKI, 1, true, nullptr},
    {"防水工の施工", DURING, HIN, 1, true, nullptr},
    {"橋面舗装の施工", DURING, DEKI, 1, true, nullptr},
    {"伸縮装置の設置", DURING, DEKI, 1, true, nullptr},
    {"地覆・高欄の設置", DURING, DEKI, 1, true, nullptr},
    {"テストハンマーによる強度推定", AFTER, HIN, 1, false, "対象構造物のとき。測定箇所の格子と打撃の様子"},
    {"ひび割れ調査", AFTER, HIN, 1, false, "対象構造物のとき。クラックスケールで幅が読めるように"},
    {"微破壊・非破壊試験による強度測定", AFTER, HIN, 1, false, "対象工事と明示されたとき。打設ロットと測定位置を対応させる"},
    {"配筋・かぶりの非破壊測定（電磁誘導法・電磁波レーダ法）", AFTER, DEKI, 1, false, "対象工事と明示されたとき。走査線・墨出しと画面のかぶりを対応させる"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Five rows are optional: the two strength and pull-out tests, the invert, and the hammer and
// crack surveys of the lining. The hammer note asks for three spots per cast section while the
// count stays 1, because a row holds one fixed number and a rule that scales with the work has to
// live in its note.
const Step kTunnelSteps[] = {
    {"坑口部の施工状況", BEFORE, DEKI, 1, true, nullptr},
    {"掘削状況（発破・機械）", DURING, DEKI, 2, true, nullptr},
    {"支保工の建込み状況", DURING, DEKI, 2, true, nullptr},
    {"吹付けコンクリートの施工・厚さ", DURING, HIN, 2, true, nullptr},
    {"吹付けコンクリートの強度試験", DURING, HIN, 1, false, "試験用パネルと採取した供試体の識別"},
    {"ロックボルトの施工・定着", DURING, DEKI, 2, true, nullptr},
    {"ロックボルトの引抜き試験", DURING, HIN, 1, false, "試験機の圧力計・変位計が読めるように"},
    {"防水シートの施工", DURING, HIN, 1, true, nullptr},
    {"覆工コンクリートの打設", DURING, DEKI, 1, true, nullptr},
    {"インバートの施工", DURING, DEKI, 1, false, nullptr},
    {"覆工コンクリートのテストハンマー強度推定", AFTER, HIN, 1, false, "1打設部分ごとに3箇所。格子と打撃の様子"},
    {"覆工コンクリートのひび割れ調査", AFTER, HIN, 1, false, "クラックスケールで幅が読めるように"},
    {"内空断面の測定", AFTER, DEKI, 2, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// The four survey rows before the final view repeat those of kKyoryoSteps word for word. The
// tables share nothing, so a change of wording or count in one has to be made in the other too.
const Step kKyoryoKabuSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"掘削・基礎材・均しコンクリート", DURING, DEKI, 1, true, nullptr},
    {"鉄筋の組立て（かぶり）", DURING, DEKI, 2, true, "打設の前に。スケールを鉄筋に当てる"},
    {"型枠の組立て", DURING, DEKI, 1, true, nullptr},
    {"コンクリートの打設", DURING, DEKI, 1, true, "打継目の処理・締固め・養生"},
    {"支承部の箱抜き・水抜きパイプ", DURING, HIN, 1, false, "埋め戻す前に。吸出し防止材も"},
    {"出来形の確認（天端・寸法）", AFTER, DEKI, 2, true, "型枠取外し後に全数量"},
    {"テストハンマーによる強度推定", AFTER, HIN, 1, false, "対象構造物のとき。測定箇所の格子と打撃の様子"},
    {"ひび割れ調査", AFTER, HIN, 1, false, "対象構造物のとき。クラックスケールで幅が読めるように"},
    {"微破壊・非破壊試験による強度測定", AFTER, HIN, 1, false, "対象工事と明示されたとき。打設ロットと測定位置を対応させる"},
    {"配筋・かぶりの非破壊測定（電磁誘導法・電磁波レーダ法）", AFTER, DEKI, 1, false, "対象工事と明示されたとき。走査線・墨出しと画面のかぶりを対応させる"},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同じ位置・同じ向きで"},
};

// Required rows follow the tendon work in order: ducts and steel before the pour, then tensioning,
// then grouting. Receiving pretensioned girders and assembling segments are optional, since they
// belong to particular kinds of girder. There are no rows for an overall view before or after.
const Step kPcKetaSteps[] = {
    {"製品の受入れ（プレテンション桁）", DURING, ZAI, 1, false, "製品の表示と外観"},
    {"シース・PC鋼材の配置", DURING, HIN, 2, true, "打設の前に。位置と固定"},
    {"緊張（プレストレッシング）", DURING, HIN, 1, true, "ジャッキの圧力計と伸びの測定"},
    {"グラウトの施工", DURING, HIN, 1, true, "注入と排出口からの流出"},
    {"プレキャストセグメントの組立て", DURING, DEKI, 1, false, nullptr},
    {"架設・据付け", DURING, DEKI, 1, true, "吊り荷の下に入らない"},
};

// Only the opening view, the excavation and the backfill are required. The four rows between them
// are alternatives or extras, such as a cast-in-place or a precast body, and with all of them
// skipped or unused three required steps remain.
const Step kKyodokoSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"開削（掘削・土留め）", DURING, DEKI, 1, true, "既設埋設物の防護も"},
    {"躯体の構築（現場打・防水）", DURING, DEKI, 1, false, "型枠取外し後に厚さ・内空"},
    {"プレキャスト躯体の据付け・継手", DURING, DEKI, 1, false, "埋め戻す前に"},
    {"管路の布設・通過試験（電線共同溝）", DURING, HIN, 1, false, "敷設後・埋め戻す前に"},
    {"特殊部（ボックス）の据付け", DURING, DEKI, 1, false, nullptr},
    {"埋戻し・路面復旧", AFTER, DEKI, 1, true, "層ごとに。完成は着手前と同じ位置で"},
};

// The step count comes from std::size, so adding a row to a step array needs no edit here. It
// works because the arrays are named directly; a pointer would not compile in that place.
const Template kTemplates[] = {
    {"kyoryo", "橋梁上部工", "橋梁工",
     "支承据付から高欄までの基本手順",
     kKyoryoSteps, std::size(kKyoryoSteps)},
    {"tunnel", "トンネル工", "トンネル工",
     "掘削・支保工から覆工・内空測定まで",
     kTunnelSteps, std::size(kTunnelSteps)},
    {"kyoryo_kabu", "橋梁下部工（橋台・橋脚）", "橋梁下部工",
     "基礎材・均しコンクリートから、躯体の配筋・型枠・打設、支承部の箱抜き・水抜きパイプ、型枠取外し後の出来形まで",
     kKyoryoKabuSteps, std::size(kKyoryoKabuSteps)},
    {"pc_keta", "PC橋（プレテンション桁・ポストテンション桁）", "PC桁工",
     "プレテンション桁の受入れ、シース・PC鋼材の配置、緊張、グラウト、プレキャストセグメントの組立て、架設・据付け",
     kPcKetaSteps, std::size(kPcKetaSteps)},
    {"kyodoko", "共同溝・電線共同溝", "共同溝工",
     "開削、現場打・プレキャスト躯体、電線共同溝の管路（通過試験）と特殊部、埋戻し・路面復旧",
     kKyodokoSteps, std::size(kKyodokoSteps)},
};

}  // namespace

// Declared extern first because const alone would keep the name local to this file.
extern const Group kBridgeTunnel;
// Holds just a pointer and a length. Both the templates and the steps they point to have static
// storage, so a reader may keep the pointers and must not free them.
const Group kBridgeTunnel = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
