// Built-in templates: renovation survey, removal and exterior repair.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies the photo checklists for renovation surveys, removal and exterior repair. The survey
// list comes first, followed by removal and then the repair trades, and kTemplates turns them into
// the entries that kRenovationExterior passes to kGroups as positions 57 to 63. Many notes tie
// photos together across phases: the same standing point, direction or location number has to be
// used before and after, so the wording of paired rows should be changed together.
const Step kKaishuChosaSteps[] = {
    {"着手前全景（改修範囲）", BEFORE, OTHER, 1, true, "完成時に同じ位置・同じ向きで撮る。立ち位置を記録"},
    {"既存仕上げの状況（部位ごと）", BEFORE, OTHER, 2, true, "部位名と仕上げの種類が分かるように"},
    {"損傷・劣化箇所の状況", BEFORE, OTHER, 2, true, "位置が分かる引きと、スケールを当てた寄り"},
    {"既存設備の状況（機器・配管・配線）", BEFORE, OTHER, 1, false, "銘板と系統が分かるように"},
    {"調査範囲の表示・調査記録", BEFORE, OTHER, 1, true, "図面の番号と現場の表示を対応させる"},
};

// The state after removal is a DURING row, not AFTER, because the next work covers the exposed
// base. The protection row asks for finished protection before removal begins, so it has to stay
// ahead of the removal row.
const Step kKaishuTekkyoSteps[] = {
    {"撤去範囲の表示・撤去前の状況", BEFORE, OTHER, 1, true, "撤去する範囲と残す範囲の境界が分かるように"},
    {"残す部分・周辺の養生", DURING, ANZEN, 1, true, "撤去を始める前の養生の完了状態"},
    {"撤去・はつりの施工状況", DURING, DEKI, 2, true, nullptr},
    {"撤去後の下地・躯体の状況", DURING, HIN, 1, true, "次の工程で隠れる前に。損傷があれば位置を記録"},
    {"発生材の分別・保管", DURING, OTHER, 1, true, "種類ごとの表示が読めるように"},
    {"発生材の搬出（積込み・管理票）", DURING, OTHER, 1, true, "車両と管理票の番号を対応させる"},
};

// Location numbers link the rows: the number marked on site matches the drawing, appears in the
// injection photo and is used again for the finished repair. Rust treatment must come before
// filling, which hides it.
const Step kKaishuShitajiSteps[] = {
    {"補修箇所の調査・マーキング", BEFORE, OTHER, 2, true, "図面の番号と同じ番号を現場に表示"},
    {"ひび割れ部の清掃・注入器具の取付け", DURING, HIN, 1, true, nullptr},
    {"ひび割れへの樹脂注入", DURING, HIN, 2, true, "注入中の器具と箇所の番号を一緒に"},
    {"欠損部のはつり・鉄筋の露出状況", DURING, HIN, 1, true, "さびの範囲が分かる寄りも"},
    {"鉄筋の防錆処理", DURING, HIN, 1, true, "塗布した範囲が分かるように。埋めると見えない"},
    {"断面修復材の充填", DURING, DEKI, 2, true, nullptr},
    {"補修完了の状況", AFTER, DEKI, 1, true, "調査時と同じ位置・同じ番号で"},
};

// Two repair methods share this list. Drilling, resin and pins are flagged true, while removing
// and replacing tiles are false because they apply only where tiles are renewed. The final tapping
// check goes back to the numbers marked in the first row.
const Step kKaishuTileSteps[] = {
    {"打診調査・浮きのマーキング", BEFORE, HIN, 2, true, "浮きの範囲の印と図面の番号を対応させる"},
    {"アンカーピンニングの穿孔", DURING, DEKI, 1, true, "穿孔の位置と深さが分かるように"},
    {"孔内清掃・エポキシ樹脂の注入", DURING, HIN, 1, true, nullptr},
    {"アンカーピンの挿入・仕上げ", DURING, DEKI, 1, true, nullptr},
    {"浮きタイルの撤去・下地調整（張替え）", DURING, HIN, 1, false, nullptr},
    {"張替えタイルの張付け・目地詰め", DURING, DEKI, 1, false, nullptr},
    {"改修後の打診確認", AFTER, HIN, 1, true, "調査時の番号と同じ箇所を確認"},
    {"完成状況", AFTER, OTHER, 1, true, nullptr},
};

// Removal and overlay are alternatives, so both rows are flagged false and each note names its own
// case; a single area would normally use one of them. The new membrane has just one row because
// its note sends the user to the 防水工 template for the separate layers. Renaming that template in
// finishes.cpp would leave this note pointing at nothing.
const Step kKaishuBousuiSteps[] = {
    {"既存防水層の状況（着手前）", BEFORE, OTHER, 1, true, "ふくれ・破断・ドレン廻りの状況も"},
    {"既存防水層・保護層の撤去", DURING, DEKI, 1, false, "撤去する工法のとき。撤去後の下地も"},
    {"既存防水層の処理（かぶせ工法）", DURING, HIN, 1, false, "撤去しない工法のとき。ふくれ等の処理"},
    {"下地の補修・清掃", DURING, HIN, 1, true, nullptr},
    {"ルーフドレンの改修", DURING, HIN, 1, true, nullptr},
    {"新規防水層の施工", DURING, DEKI, 2, true, "各層の写真は「防水工」のテンプレートで撮る"},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同じ位置・同じ向きで"},
};

// Surface preparation needs photos from before and after at the same spot, so the first must be
// taken before the old coating is removed.
const Step kKaishuTosouSteps[] = {
    {"既存塗膜の状況（塗替え前）", BEFORE, OTHER, 1, true, "劣化の状況と範囲が分かるように"},
    {"素地調整（既存塗膜の除去・ケレン）", DURING, HIN, 2, true, "調整の前と後を同じ箇所で"},
    {"下塗り", DURING, DEKI, 1, true, nullptr},
    {"中塗り", DURING, DEKI, 1, true, nullptr},
    {"上塗り", DURING, DEKI, 1, true, nullptr},
    {"塗替え完了", AFTER, OTHER, 1, true, "塗替え前と同じ位置・同じ向きで"},
};

// The adhesion test is a BEFORE row placed after a DURING row, so sorting by phase would move it
// ahead of the removal of old sealant.
const Step kKaishuSealingSteps[] = {
    {"既存シーリングの状況", BEFORE, OTHER, 1, true, "破断・はく離の状況と目地の位置"},
    {"既存シーリング材の撤去", DURING, DEKI, 1, true, "被着面に残った材が分かる寄り"},
    {"簡易接着性試験（施工前）", BEFORE, HIN, 1, true, "被着体の板で試験体を作り、180°に引いて破れ方を見る"},
    {"被着面の清掃・プライマー塗布", DURING, HIN, 1, true, nullptr},
    {"バックアップ材・マスキング", DURING, DEKI, 1, true, "目地の深さが分かるように"},
    {"シーリング材の充填・ヘラ押さえ", DURING, HIN, 2, true, nullptr},
    {"打替え完了", AFTER, OTHER, 1, true, nullptr},
};

// The summary of kaishu_bousui also refers to 防水工 by name, so it shares the dependency noted in
// the step list. Ids must stay distinct from the new-build ones: tosou and kaishu_tosou are
// separate templates with different rows.
const Template kTemplates[] = {
    {"kaishu_chosa", "改修：既存部の事前調査・現況確認", "現況調査",
     "着手前の全景・既存仕上げ・損傷箇所・既存設備の状況を改修前に残す",
     kKaishuChosaSteps, std::size(kKaishuChosaSteps)},
    {"kaishu_tekkyo", "改修：撤去・はつり", "撤去工",
     "養生から撤去前・中・後、発生材の分別・搬出まで",
     kKaishuTekkyoSteps, std::size(kKaishuTekkyoSteps)},
    {"kaishu_shitaji", "改修：コンクリート下地補修（ひび割れ注入・断面修復）", "外壁改修（下地補修）",
     "ひび割れの樹脂注入、欠損部のはつり・鉄筋の防錆・断面修復の基本手順",
     kKaishuShitajiSteps, std::size(kKaishuShitajiSteps)},
    {"kaishu_tile", "改修：外壁タイル改修（打診調査・アンカーピンニング・張替え）", "外壁改修（タイル）",
     "打診調査・浮きのマーキングから、アンカーピンニング・部分張替え・改修後の確認まで",
     kKaishuTileSteps, std::size(kKaishuTileSteps)},
    {"kaishu_bousui", "改修：防水改修（既存防水の撤去・かぶせ）", "防水改修",
     "既存防水層の撤去又は非撤去（かぶせ）、下地処理、ドレン改修。新規防水層は「防水工」を重ねて使う",
     kKaishuBousuiSteps, std::size(kKaishuBousuiSteps)},
    {"kaishu_tosou", "改修：塗装塗替え", "塗装改修",
     "既存塗膜の確認・素地調整（既存塗膜の除去）から上塗りまで",
     kKaishuTosouSteps, std::size(kKaishuTosouSteps)},
    {"kaishu_sealing", "改修：シーリング打替え", "シーリング改修",
     "既存シーリングの撤去から充填・仕上げまで",
     kKaishuSealingSteps, std::size(kKaishuSealingSteps)},
};

}  // namespace

extern const Group kRenovationExterior;
const Group kRenovationExterior = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
