// Built-in templates: asbestos, waste and spot repairs.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Only the posting of the survey results is required; the other rows depend on the kind of removal
// work, as with the negative-pressure note.
const Step kIshiwataSteps[] = {
    {"事前調査結果の掲示", BEFORE, ANZEN, 1, true, "掲示の場所が分かる引きと、文字が読める寄り"},
    {"作業に関する掲示", BEFORE, ANZEN, 1, false, "除去等の作業を行うとき"},
    {"作業場の隔離・養生", DURING, ANZEN, 1, false, nullptr},
    {"集じん・排気装置と前室", DURING, ANZEN, 1, false, "隔離して負圧にする作業のとき"},
    {"湿潤化・除去等の作業の状況", DURING, ANZEN, 1, false, nullptr},
    {"除去後の取り残しの確認", DURING, HIN, 1, false, nullptr},
    {"石綿含有廃棄物の梱包・表示・保管", DURING, OTHER, 1, false, nullptr},
};

// Removal is the one optional row, so storage, haul-out and disposal still count when nothing is
// removed under this template.
const Step kHaikiSteps[] = {
    {"有害物質を含む材料の調査結果・表示", BEFORE, ANZEN, 1, true, "対象の部材と表示・調書を対応させる"},
    {"有害物質を含む材料の撤去", DURING, ANZEN, 1, false, "養生・集じんの措置と撤去の範囲"},
    {"特別管理産業廃棄物・特殊な建設副産物の保管", DURING, OTHER, 1, true, "囲い・掲示板の記載・種類ごとの保管"},
    {"搬出（業者名・管理票）", DURING, OTHER, 1, true, "業者名の分かる車両と管理票"},
    {"廃棄先（処分場）での受入れ", DURING, OTHER, 1, true, "処分場の表示と受入れの記録"},
};

// One row per phase. The count is 1, while the notes ask for a photo at each place.
const Step kSpotSteps[] = {
    {"施工前", BEFORE, OTHER, 1, true, "場所ごとに1枚以上。施工後と同じ位置・同じ向きで"},
    {"施工中", DURING, DEKI, 1, true, "場所ごとに。隠れる部分は隠れる前に"},
    {"施工後", AFTER, OTHER, 1, true, "場所ごとに。施工前と同じ位置・同じ向きで"},
};

// Each row pairs a step array with its own std::size. Both must name the same array, or a reader
// would run past the end or miss rows.
const Template kTemplates[] = {
    {"ishiwata", "石綿含有建材の事前調査結果の掲示・飛散防止措置", "石綿対策",
     "法令で定める事前調査結果の掲示と、除去等の作業の飛散防止措置の記録",
     kIshiwataSteps, std::size(kIshiwataSteps)},
    {"haiki", "廃棄物の処理（有害物質・特別管理産業廃棄物・搬出・廃棄先）", "廃棄物処理",
     "鉛・PCB等の有害物質を含む材料、特別管理産業廃棄物・特殊な建設副産物の保管、搬出（業者名・管理票）と廃棄先での受入れ",
     kHaikiSteps, std::size(kHaikiSteps)},
    {"spot", "スポット工事（場所ごとの施工前・施工中・施工後）", "補修工事",
     "工種を問わない小さな補修向け。場所ごとに施工前・施工中・施工後を撮る（スマホの「すぐ撮る」の場所カードで足した場所と対応）",
     kSpotSteps, std::size(kSpotSteps)},
};

}  // namespace

// A namespace-scope const has internal linkage by default; this declaration gives the group
// external linkage.
extern const Group kAsbestosWaste;
const Group kAsbestosWaste = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
