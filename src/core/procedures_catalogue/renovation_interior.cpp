// Built-in templates: renovation of interiors and services, protection,
// gutters, fittings, seismic and environmental work.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies the photo checklists for renovating interiors, services, gutters and fittings, along
// with protection of occupied buildings, seismic strengthening and environmental upgrades. Each
// step array is described by one kTemplates entry, and kRenovationInterior hands the seven entries
// to kGroups as positions 64 to 70. Many notes fix the moment of a photo by what will soon cover
// the subject, such as boards, grout or cladding, so those rows need to keep their notes if they
// are moved.
const Step kKaishuNaisouSteps[] = {
    {"着手前の室内状況", BEFORE, OTHER, 1, true, "完成時に同じ位置・同じ向きで撮る"},
    {"既存天井・壁の撤去", DURING, DEKI, 1, true, nullptr},
    {"既存床の撤去・下地処理", DURING, DEKI, 1, false, "新しい仕上げの前に下地を撮る"},
    {"既存下地の確認・補修", DURING, HIN, 2, true, "ボードを張る前が最後の機会"},
    {"新規ボードの張付け", DURING, HIN, 1, true, nullptr},
    {"仕上げの施工", DURING, DEKI, 1, true, nullptr},
    {"完成状況", AFTER, OTHER, 1, true, nullptr},
};

// The row for reused equipment is flagged false because it applies only to units specified for
// reuse. Its note asks for a photo before the unit is taken off, although the row follows removal,
// so the note and not the row position sets the time.
const Step kKaishuSetsubiSteps[] = {
    {"既存機器・配管の状況（撤去前）", BEFORE, OTHER, 1, true, "銘板・系統・接続部が分かるように"},
    {"停止・切替えの措置", DURING, ANZEN, 1, true, "停止した系統と表示を一緒に"},
    {"既存機器の撤去", DURING, DEKI, 1, true, nullptr},
    {"取外し機器の整備・保管（再使用）", DURING, OTHER, 1, false, "再使用と特記された機器。取外し前・整備・保管"},
    {"新設機器の搬入・材料確認", DURING, ZAI, 1, true, nullptr},
    {"新設機器の据付・接続", DURING, DEKI, 2, true, nullptr},
    {"試運転・調整", AFTER, HIN, 1, true, "計器の表示と機器の番号を一緒に"},
    {"更新完了の状況", AFTER, OTHER, 1, true, nullptr},
};

// The first three rows are ANZEN because they separate users from the work. The check after
// protection is removed compares against the state before work, taken from the same position.
const Step kKaishuYojoSteps[] = {
    {"作業区域と利用者動線の区分", BEFORE, ANZEN, 1, true, "区画の表示と通路が分かる引き"},
    {"既存部の養生", DURING, ANZEN, 2, true, "床・壁・建具・残す備品ごとに"},
    {"仮設間仕切り・防じんの措置", DURING, ANZEN, 1, true, nullptr},
    {"養生撤去後の既存部の状況", AFTER, HIN, 1, true, "着手前と同じ位置で損傷が無いことを"},
    {"復旧・清掃の完了", AFTER, OTHER, 1, true, nullptr},
};

// Gutter brackets and joints must be photographed before condensation wrapping covers them, and
// the roof drain before the waterproofing layer. The drain and coping rows are flagged false,
// while the gutter row is true.
const Step kKaishuToiSteps[] = {
    {"既存とい・笠木の状況", BEFORE, OTHER, 1, true, "劣化の位置と取合い"},
    {"既存とい・笠木の撤去と養生", DURING, DEKI, 1, true, "撤去後の下地も"},
    {"といの取付け（受金物・継手・下がり止め）", DURING, HIN, 2, true, "防露巻きで覆う前に"},
    {"ルーフドレンの取付け", DURING, HIN, 1, false, "防水層の前に。周囲の充填"},
    {"アルミニウム製笠木の取付け（固定金具・ジョイント・コーナー）", DURING, HIN, 1, false, nullptr},
    {"完成状況（通水）", AFTER, OTHER, 1, true, "改修前と同じ位置・同じ向きで"},
};

// Overlay and removal are alternative methods, so both rows are flagged false with a note naming
// the case. An overlay job uses row two and skips row three; a removal job does the opposite.
// Anchors come before mortar filling because the mortar hides them.
const Step kKaishuTateguSteps[] = {
    {"既存建具の状況（改修前）", BEFORE, OTHER, 1, true, "建具番号の札を入れる"},
    {"既存枠の確認・処理（かぶせ工法）", DURING, HIN, 1, false, "かぶせ工法のとき。錆止めと留付けの間隔"},
    {"既存建具の撤去（撤去工法）", DURING, DEKI, 1, false, "撤去工法のとき"},
    {"あと施工アンカー・新規枠の取付け", DURING, HIN, 1, true, "モルタル充填の前に"},
    {"枠回りのモルタル充填・シーリング", DURING, HIN, 1, true, nullptr},
    {"ガラスのはめ込み・完成状況", AFTER, OTHER, 1, true, "改修前と同じ位置・同じ向きで"},
};

// Only the material and surface preparation rows are flagged true, since grouting, column
// strengthening, base isolation and damping are different measures. Every row is DURING, so code
// using the list cannot expect a BEFORE or AFTER row.
const Step kTaishinSteps[] = {
    {"耐震改修材料の確認", DURING, ZAI, 1, true, nullptr},
    {"既存部分の処理（目荒し・清掃）", DURING, HIN, 1, true, "配筋・型枠の前に"},
    {"グラウト材の圧入準備（型枠・注入孔・空気抜き孔）", DURING, HIN, 1, false, nullptr},
    {"グラウト材の注入（注入圧力・注入量）", DURING, HIN, 1, false, "圧力計の表示と箇所"},
    {"柱補強の組立て検査（鋼板・帯板・連続繊維）", DURING, HIN, 1, false, "グラウト・仕上げの前に"},
    {"免震装置（支承材・減衰材）の設置", DURING, DEKI, 1, false, nullptr},
    {"制振装置（減衰材）の設置", DURING, DEKI, 1, false, nullptr},
};

// Six of the seven rows are independent upgrades flagged false; only the material row is true. A
// job that adds external insulation alone would use the first and third rows.
const Step kKaishuKankyoSteps[] = {
    {"環境配慮改修の材料", DURING, ZAI, 1, true, nullptr},
    {"断熱アスファルト防水改修の施工", DURING, HIN, 1, false, nullptr},
    {"外断熱改修の施工", DURING, HIN, 1, false, "外装材で覆う前に断熱材を"},
    {"ガラス改修の施工", DURING, DEKI, 1, false, nullptr},
    {"断熱・防露改修の施工", DURING, HIN, 1, false, "ボードで隠れる前に"},
    {"屋上緑化改修の施工", DURING, DEKI, 1, false, "構成層ごとに隠れる前に"},
    {"透水性アスファルト舗装改修の施工", DURING, DEKI, 1, false, "敷均しの温度と切取り試験"},
};

// All titles start with 改修：, but the id taishin has no kaishu_ prefix, so the prefix cannot be
// used to recognise renovation templates.
const Template kTemplates[] = {
    {"kaishu_naisou", "改修：内装改修（天井・壁の撤去と張替え）", "内装改修",
     "既存天井・壁ボードの撤去、下地の確認・補修、新規ボード張りと仕上げまで",
     kKaishuNaisouSteps, std::size(kKaishuNaisouSteps)},
    {"kaishu_setsubi", "改修：設備の更新（既存機器の撤去・新設・試運転）", "設備改修",
     "既存機器の状況・停止と切替え・撤去・新設・試運転までの基本手順",
     kKaishuSetsubiSteps, std::size(kKaishuSetsubiSteps)},
    {"kaishu_yojo", "改修：養生・復旧・清掃（居ながら改修）", "養生・復旧",
     "使用中の建物での作業区域・動線・既存部の養生から、復旧・清掃の完了まで",
     kKaishuYojoSteps, std::size(kKaishuYojoSteps)},
    {"kaishu_toi", "改修：とい・アルミニウム製笠木改修", "とい・笠木改修",
     "既存とい・笠木の状況と撤去・養生、といの受金物・継手・下がり止め、ルーフドレン、アルミニウム製笠木、完成と通水",
     kKaishuToiSteps, std::size(kKaishuToiSteps)},
    {"kaishu_tategu", "改修：建具改修（かぶせ工法・撤去工法）", "建具改修",
     "既存建具の状況、かぶせ工法の既存枠の処理、撤去工法の撤去、あと施工アンカーと新規枠、枠回りの充填・シーリング、ガラスのはめ込み",
     kKaishuTateguSteps, std::size(kKaishuTateguSteps)},
    {"taishin", "改修：耐震改修（グラウト・柱補強・免震・制振）", "耐震改修",
     "材料、既存部分の目荒し、グラウト材の圧入準備と注入、柱補強の組立て検査、免震装置・制振装置の設置",
     kTaishinSteps, std::size(kTaishinSteps)},
    {"kaishu_kankyo", "改修：環境配慮改修（外断熱・断熱防露・屋上緑化・透水性舗装 等）", "環境配慮改修",
     "環境配慮改修の材料と、断熱アスファルト防水・外断熱・ガラス・断熱防露・屋上緑化・透水性アスファルト舗装の各改修の施工",
     kKaishuKankyoSteps, std::size(kKaishuKankyoSteps)},
};

}  // namespace

extern const Group kRenovationInterior;
// The length counts templates, here seven, not steps; step counts are held in each template.
const Group kRenovationInterior = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
