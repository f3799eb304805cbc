// Built-in templates: temporary works and demolition.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Defines three constant step tables and gathers them in one template table, which leaves the file
// through kTemporaryDemolition. Each template row points at its step array and takes the length
// from std::size, so a step can be added or removed without editing a count. Everything here has
// static storage, so the pointers in the exported group stay valid for the whole run.
const Step kAshibaSteps[] = {
    {"足場材の搬入・材料確認", DURING, ZAI, 1, true, nullptr},
    {"敷板・ジャッキベースの設置", DURING, ANZEN, 1, true, nullptr},
    {"建地の建込み・間隔の確認", DURING, ANZEN, 2, true, nullptr},
    {"壁つなぎの設置状況", DURING, ANZEN, 2, true, "間隔（垂直・水平）が分かるように"},
    {"手すり・中さん・幅木の設置", DURING, ANZEN, 2, true, nullptr},
    {"昇降設備（階段・はしご）の設置", DURING, ANZEN, 1, true, nullptr},
    {"養生シート・防護棚の設置", DURING, ANZEN, 1, true, nullptr},
    {"組立完了時の点検状況", DURING, ANZEN, 1, true, "点検者・点検表が分かるように"},
    {"強風・地震後の点検", DURING, ANZEN, 1, false, nullptr},
    {"解体状況", AFTER, ANZEN, 1, false, nullptr},
};

const Step kYamadomeSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"材料の確認（親杭・矢板の規格）", DURING, ZAI, 1, true, nullptr},
    {"打設・建込み状況", DURING, DEKI, 2, true, nullptr},
    {"根入れ深さの確認", DURING, DEKI, 1, true, nullptr},
    {"横矢板の設置・裏込め", DURING, DEKI, 1, false, nullptr},
    {"腹起し・切梁の設置", DURING, ANZEN, 2, true, nullptr},
    {"変位計測・計測管理状況", DURING, HIN, 1, false, nullptr},
    {"覆工板の設置", DURING, ANZEN, 1, false, nullptr},
    {"引抜き・撤去状況", AFTER, DEKI, 1, false, nullptr},
};

// The first and last rows belong together: both carry 4, one for each face, and their notes ask
// for the same angles before and after. Four step names are spelled identically in kV4Kaitai in
// versions.cpp, so renaming one here alone makes the two lists differ.
const Step kKaitaiSteps[] = {
    {"着手前全景（各面）", BEFORE, OTHER, 4, true, "4面すべて。完成時に同一アングルで撮る"},
    {"石綿事前調査結果の掲示", BEFORE, ANZEN, 1, true, nullptr},
    {"仮囲い・養生シートの設置", DURING, ANZEN, 1, true, nullptr},
    {"防音パネル・防じん対策", DURING, ANZEN, 1, true, nullptr},
    {"騒音・振動の測定（測定機器・測定中）", DURING, ANZEN, 1, false, "法令等に基づく測定が必要なとき。機器の設置と測定中"},
    {"解体重機の低騒音型・低振動型の表示", DURING, ANZEN, 1, false, "機械の側面の標識が読める寄り"},
    {"内装材の分別解体状況", DURING, DEKI, 1, false, nullptr},
    {"躯体解体状況", DURING, DEKI, 2, true, nullptr},
    {"散水・粉じん飛散防止状況", DURING, ANZEN, 1, true, nullptr},
    {"廃棄物の分別・積込み状況", DURING, OTHER, 2, true, nullptr},
    {"マニフェスト（産廃管理票）", DURING, OTHER, 1, true, nullptr},
    {"基礎・地中障害物の撤去", DURING, DEKI, 1, true, nullptr},
    {"構内舗装の解体・分別", DURING, DEKI, 1, false, nullptr},
    {"地下埋設物・埋設配管の解体・存置物・埋戻し", DURING, DEKI, 1, false, "存置物は埋め戻す前に"},
    {"整地状況", AFTER, DEKI, 1, true, nullptr},
    {"完成全景（各面）", AFTER, OTHER, 4, true, "着手前と同一アングルで"},
};

const Template kTemplates[] = {
    {"ashiba", "仮設工（足場）", "仮設工",
     "足場の組立から点検・解体まで（安全書類の裏付けにもなる）",
     kAshibaSteps, std::size(kAshibaSteps)},
    {"yamadome", "仮設工（山留め・土留め）", "仮設工",
     "親杭横矢板・鋼矢板の基本手順",
     kYamadomeSteps, std::size(kYamadomeSteps)},
    {"kaitai", "解体工", "解体工",
     "事前調査から分別解体・整地までの基本手順",
     kKaitaiSteps, std::size(kKaitaiSteps)},
};

}  // namespace

// A const at namespace scope has internal linkage by default. Declaring it extern first gives the
// definition below external linkage, so other translation units can refer to it.
extern const Group kTemporaryDemolition;
const Group kTemporaryDemolition = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
