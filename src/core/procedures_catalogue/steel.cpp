// Built-in templates: steel structures and anchors.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies the photo checklists for steel erection, shop fabrication and post-installed anchors.
// kTemplates describes the three step arrays and kSteel exposes them to kGroups as positions 10 to
// 12. In the erection list, marks made at first tightening are what the final tightening photo
// shows shifting, so the marking row has to stay before it.
const Step kTekkotsuSteps[] = {
    {"鉄骨の受入検査・ミルシート", DURING, ZAI, 1, true, nullptr},
    {"アンカーボルトの位置・高さ確認", DURING, DEKI, 2, true, nullptr},
    {"ベースモルタルの施工", DURING, DEKI, 1, true, nullptr},
    {"建方状況", DURING, DEKI, 2, true, nullptr},
    {"建入れ直し・倒れの計測", DURING, DEKI, 1, true, nullptr},
    {"高力ボルトの一次締め・マーキング", DURING, HIN, 1, true, nullptr},
    {"高力ボルトの本締め完了", DURING, HIN, 1, true, "マーキングのずれが分かるように"},
    {"溶接部の外観検査", DURING, HIN, 1, true, nullptr},
    {"溶接部の超音波探傷試験", DURING, HIN, 1, false, nullptr},
    {"溶接部の浸透探傷・磁粉探傷試験（割れの疑い）", DURING, HIN, 1, false, "割れの疑いがある表面欠陥のとき。現像した面の指示模様"},
    {"スタッド溶接の打撃曲げ試験", DURING, HIN, 1, false, nullptr},
    {"耐火被覆の施工・厚さ確認", DURING, HIN, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Every row is DURING, including product inspection, so nothing here can be found by looking for
// BEFORE or AFTER. The trial assembly row is flagged false because it applies only when one is
// carried out.
const Step kKojoSteps[] = {
    {"工作図・原寸の確認", DURING, DEKI, 1, true, "原寸時に1回。部材の番号と確認の状況"},
    {"切断・孔あけ・開先加工", DURING, HIN, 1, true, "部材番号と加工面"},
    {"組立て・工場溶接", DURING, HIN, 2, true, "溶接の着手前・作業中・完了後"},
    {"工場溶接の非破壊試験（超音波探傷・放射線透過）", DURING, HIN, 1, false, "ロット・グループと継手番号を対応させる"},
    {"製品検査（寸法・外観）", DURING, DEKI, 1, true, "巻尺の当たりと製品番号"},
    {"仮組立の寸法", DURING, DEKI, 1, false, "仮組立を行うとき"},
    {"工場塗装の素地調整", DURING, HIN, 1, true, "同じ部材の素地調整の前と後"},
    {"工場塗装（各層・塗料の使用量）", DURING, HIN, 2, true, "各層ごとに同じ部材で。塗料缶は使用の前後"},
};

// Hole depth and cleaning must be recorded before the anchor fills the hole. The tension test
// photo shows the anchor number together with the load, so that a reading can be traced to its
// anchor.
const Step kAnchorSteps[] = {
    {"施工位置の墨出し・鉄筋探査", DURING, DEKI, 1, true, "既存鉄筋を避けた位置が分かるように"},
    {"アンカー材料の確認", DURING, ZAI, 1, true, "品名・径・長さ・ロットが読めるように"},
    {"穿孔・穿孔深さの確認", DURING, DEKI, 2, true, "深さの目盛りが読めるように"},
    {"孔内の清掃", DURING, HIN, 1, true, nullptr},
    {"アンカーの打込み・固着状況", DURING, HIN, 2, true, nullptr},
    {"引張試験（確認試験）", DURING, HIN, 1, true, "試験したアンカーの番号と荷重表示を一緒に"},
    {"施工完了の状況", AFTER, DEKI, 1, true, nullptr},
};

// Shop and site work are separate templates, so shop painting appears only under kojo and fire
// protection only under tekkotsu.
const Template kTemplates[] = {
    {"tekkotsu", "鉄骨工", "鉄骨工",
     "アンカーボルトから耐火被覆までの基本手順",
     kTekkotsuSteps, std::size(kTekkotsuSteps)},
    {"kojo", "鉄骨・鋼構造物の工場製作（原寸・製作・製品検査・工場塗装）", "工場製作",
     "工作図・原寸、切断・孔あけ、組立て・工場溶接、製品検査、仮組立、工場塗装の素地調整と各層",
     kKojoSteps, std::size(kKojoSteps)},
    {"anchor", "あと施工アンカー工", "あと施工アンカー工",
     "墨出し・鉄筋探査から引張試験までの基本手順",
     kAnchorSteps, std::size(kAnchorSteps)},
};

}  // namespace

extern const Group kSteel;
const Group kSteel = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
