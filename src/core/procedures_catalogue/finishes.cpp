// Built-in templates: waterproofing, sealing, painting, interiors, roofing,
// fittings and tiling.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies photo checklists for seven finishing trades, waterproofing through tiling, as constant
// tables with no functions. Each step array gives its rows a title, phase, category, number, flag
// and optional note. kTemplates joins each array to an id, names, a summary and its length, and
// kFinishes passes that table to kGroups in groups.cpp. The order of kTemplates fixes catalogue
// positions 22 to 28, so inserting or moving an entry shifts the ones after it.
const Step kBousuiSteps[] = {
    {"下地の状況・清掃", DURING, HIN, 1, true, nullptr},
    {"下地の含水率測定", DURING, HIN, 1, false, nullptr},
    {"防水材料の確認（ロット・製造年月日）", DURING, ZAI, 1, true, nullptr},
    {"プライマーの塗布状況", DURING, HIN, 1, true, nullptr},
    {"入隅・立上りの補強処理", DURING, HIN, 2, true, nullptr},
    {"防水層の施工状況（各層）", DURING, DEKI, 2, true, nullptr},
    {"重ね幅・膜厚の確認", DURING, HIN, 2, true, nullptr},
    {"ドレン廻りの納まり", DURING, HIN, 1, true, nullptr},
    {"断熱工法の施工（施工順序）", DURING, HIN, 1, false, "断熱工法のとき。どの層の上に張るか分かるように"},
    {"保護層・押えコンクリート", DURING, DEKI, 1, false, nullptr},
    {"水張り試験", AFTER, HIN, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Phases do not run in one direction here: a DURING row comes first and the BEFORE adhesion test
// second, so code reading the table must not assume that BEFORE rows lead. The 180° pull note is
// repeated word for word in kKaishuSealingSteps; change both together.
const Step kSealingSteps[] = {
    {"シーリング材料の確認", DURING, ZAI, 1, true, "品名・ロット・製造年月日が読めるように"},
    {"簡易接着性試験（施工前）", BEFORE, HIN, 1, true, "被着体の板で試験体を作り、180°に引いて破れ方を見る"},
    {"被着面の清掃・プライマー塗布", DURING, HIN, 1, true, nullptr},
    {"バックアップ材・マスキングの施工", DURING, DEKI, 1, true, "目地の深さが分かるように"},
    {"充填・ヘラ押さえ", DURING, HIN, 2, true, nullptr},
    {"接着性試験（ひも状接着性試験）", DURING, HIN, 1, true, "被着面に残った材が分かるように"},
    {"完成状況", AFTER, OTHER, 1, true, nullptr},
};

// Each coat has its own row because the next coat hides it.
const Step kTosouSteps[] = {
    {"塗装前の素地の状況", BEFORE, HIN, 1, true, nullptr},
    {"塗料の材料確認（ロット・製造年月日）", DURING, ZAI, 1, true, nullptr},
    {"素地調整（ケレン）の程度", DURING, HIN, 2, true, nullptr},
    {"下塗りの施工状況", DURING, DEKI, 1, true, nullptr},
    {"中塗りの施工状況", DURING, DEKI, 1, true, nullptr},
    {"上塗りの施工状況", DURING, DEKI, 1, true, nullptr},
    {"膜厚の測定", AFTER, HIN, 2, true, nullptr},
    {"付着試験", AFTER, HIN, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Studs, bracing and insulation come before the board row because the boards cover them for good.
const Step kNaisouSteps[] = {
    {"着手前の状況", BEFORE, OTHER, 1, true, nullptr},
    {"墨出し状況", DURING, DEKI, 1, true, nullptr},
    {"材料の確認（認定番号・規格）", DURING, ZAI, 1, true, nullptr},
    {"軽量鉄骨下地の組立（間隔）", DURING, DEKI, 2, true, nullptr},
    {"振れ止め・スペーサーの設置", DURING, DEKI, 1, true, nullptr},
    {"断熱材・遮音材の充填", DURING, HIN, 1, false, nullptr},
    {"石膏ボード張り（ビスピッチ）", DURING, HIN, 2, true, nullptr},
    {"目地処理・パテ処理", DURING, HIN, 1, true, nullptr},
    {"仕上げ材（クロス・塗装）の施工", DURING, DEKI, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

const Step kYaneSteps[] = {
    {"下地の状況", DURING, HIN, 1, true, nullptr},
    {"材料の確認（規格・板厚）", DURING, ZAI, 1, true, nullptr},
    {"ルーフィング敷設（重ね幅）", DURING, HIN, 2, true, nullptr},
    {"葺き材の施工状況", DURING, DEKI, 2, true, nullptr},
    {"棟・谷・軒先の納まり", DURING, HIN, 2, true, nullptr},
    {"雨仕舞・シーリングの施工", DURING, HIN, 1, true, nullptr},
    {"とい・ルーフドレンの取付け", DURING, HIN, 1, false, "受金物・継手・下がり止めとドレンの位置"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Anchors and welds are listed ahead of the mortar and sealing row, which hides them.
const Step kTateguSteps[] = {
    {"開口部の寸法確認", DURING, DEKI, 2, true, nullptr},
    {"建具材料の確認（性能・規格）", DURING, ZAI, 1, true, nullptr},
    {"枠の取付け・建入れ調整", DURING, DEKI, 2, true, nullptr},
    {"アンカー・溶接部の状況", DURING, HIN, 1, true, nullptr},
    {"充填モルタル・シーリング", DURING, HIN, 1, true, nullptr},
    {"ガラスの取付け状況", DURING, DEKI, 1, false, nullptr},
    {"建具の作動確認", AFTER, HIN, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// One list serves both tiling and plastering. The coating and self-levelling rows carry a false
// flag and a note naming the case they apply to, so a plain tile job can pass over them.
const Step kTileSakanSteps[] = {
    {"下地の状況・清掃", DURING, HIN, 1, true, nullptr},
    {"材料の確認（規格・ロット）", DURING, ZAI, 1, true, nullptr},
    {"下地モルタルの塗り厚確認", DURING, DEKI, 2, true, nullptr},
    {"仕上塗材仕上げの施工（所要量）", DURING, HIN, 1, false, "仕上塗材のとき。同じ箇所の塗り重ねと使用済み容器"},
    {"セルフレベリング材塗り", DURING, HIN, 1, false, "セルフレベリング材のとき。流し込みと養生"},
    {"割付け・墨出し状況", DURING, DEKI, 1, true, nullptr},
    {"張付け状況", DURING, DEKI, 2, true, nullptr},
    {"目地詰め状況", DURING, DEKI, 1, true, nullptr},
    {"打診検査", AFTER, HIN, 1, true, nullptr},
    {"接着力試験", AFTER, HIN, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Each length must come from the same array as the pointer beside it. Pairing kTosouSteps (9 rows)
// with the size of kNaisouSteps (10) would read past the end, and the reverse would lose the final
// completion photo.
const Template kTemplates[] = {
    {"bousui", "防水工", "防水工",
     "下地確認から水張り試験までの基本手順",
     kBousuiSteps, std::size(kBousuiSteps)},
    {"sealing", "シーリング工", "シーリング工",
     "材料確認から接着性試験までの基本手順",
     kSealingSteps, std::size(kSealingSteps)},
    {"tosou", "塗装工", "塗装工",
     "素地調整から膜厚検査までの基本手順",
     kTosouSteps, std::size(kTosouSteps)},
    {"naisou", "内装工（軽鉄・ボード・仕上げ）", "内装工",
     "墨出しから仕上げまでの基本手順",
     kNaisouSteps, std::size(kNaisouSteps)},
    {"yane", "屋根・板金工", "屋根工",
     "下地からルーフィング・葺き上げまでの基本手順",
     kYaneSteps, std::size(kYaneSteps)},
    {"tategu", "建具・ガラス工", "建具工",
     "開口寸法確認から作動確認までの基本手順",
     kTateguSteps, std::size(kTateguSteps)},
    {"tile_sakan", "タイル・左官工", "タイル工",
     "下地から打診検査までの基本手順",
     kTileSakanSteps, std::size(kTileSakanSteps)},
};

}  // namespace

// A const at namespace scope has internal linkage by default. This earlier declaration gives the
// definition below external linkage; without it groups.cpp would fail to link.
extern const Group kFinishes;
// kGroups copies this object from another source file, so its value has to be ready before that
// copy runs. Keep the initialiser a constant expression, as an array and std::size are, to avoid
// depending on initialisation order between files.
const Group kFinishes = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
