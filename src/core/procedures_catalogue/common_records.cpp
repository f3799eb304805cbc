// Built-in templates: common records.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// The first two rows belong before the start and the rest during the work, with none for AFTER.
// Education of newcomers and heat or cold measures are optional; the eight required rows ask for
// 12 photos, as four of them need two each.
const Step kAnzenKyotsuSteps[] = {
    {"工事看板・標識の設置", BEFORE, ANZEN, 1, true, nullptr},
    {"仮囲い・ゲートの設置", BEFORE, ANZEN, 1, true, nullptr},
    {"保安施設・交通誘導の状況", DURING, ANZEN, 2, true, nullptr},
    {"朝礼・KY活動の状況", DURING, ANZEN, 2, true, nullptr},
    {"新規入場者教育の状況", DURING, ANZEN, 1, false, nullptr},
    {"安全パトロール・点検状況", DURING, ANZEN, 2, true, nullptr},
    {"保護具の着用状況", DURING, ANZEN, 2, true, nullptr},
    {"消火器・救急用具の配置", DURING, ANZEN, 1, true, nullptr},
    {"熱中症・寒冷対策の状況", DURING, ANZEN, 1, false, nullptr},
    {"掲示物（施工体系図・作業主任者）", DURING, ANZEN, 1, true, nullptr},
};

// The receiving inspection is filed under HIN although its neighbours are ZAI, so grouping by kind
// separates it from the deliveries it checks. Only the quantity check is optional.
const Step kZairyoKyotsuSteps[] = {
    {"材料の搬入状況", DURING, ZAI, 2, true, nullptr},
    {"ミルシート・品質証明書", DURING, ZAI, 2, true, nullptr},
    {"材料の保管状況", DURING, ZAI, 1, true, nullptr},
    {"数量の確認", DURING, ZAI, 1, false, nullptr},
    {"受入検査の状況", DURING, HIN, 1, true, nullptr},
};

// Five of the thirteen rows are required; the others depend on an event or an inspection that may
// not occur. The monthly view has count 1, and its month-end rhythm is stated only in the note.
const Step kKirokuSteps[] = {
    {"敷地・近隣建物の状況（着工前）", BEFORE, OTHER, 2, true, "敷地と近隣の建物を面ごとに。撮影位置を配置図に書く"},
    {"敷地境界の確認・立会い", BEFORE, DEKI, 1, true, "境界標・境界線・立会いの状況"},
    {"縄張りの検査", BEFORE, DEKI, 1, true, "全景と隅の杭・巻尺の当たり"},
    {"障害物の発見（位置・形状・寸法）", DURING, OTHER, 1, false, "見つけたら手を加える前に。スケールを当てる"},
    {"障害物の処理・処理後の状況", DURING, OTHER, 1, false, "発見時と同じ位置・同じ向きで"},
    {"工事の進捗（月1回の全景）", DURING, OTHER, 1, true, "毎月末に同じ位置・同じ向きで"},
    {"施工の検査・立会いの状況", DURING, HIN, 1, true, "検査した部位と立会いの状況を対応させる"},
    {"段階確認（監督職員の臨場・机上）", DURING, DEKI, 1, false, "土木。確認時期ごとに。机上のときは出来形が読める写真を出す"},
    {"建築基準法の中間検査（特定工程）", DURING, HIN, 1, false, "特定工程を終えたら4日以内に申請。合格証の前に覆わない"},
    {"建築基準法の完了検査", AFTER, OTHER, 1, false, "工事を終えたら4日以内に申請"},
    {"工事検査（完成・部分払）・中間技術検査", AFTER, OTHER, 1, false, "検査の日に、出した記録と現物を対応させる"},
    {"図面と現地の不一致（発生時）", DURING, OTHER, 1, false, "図面の該当箇所と現地を同じ枠に"},
    {"創意工夫・社会性等の実施状況", DURING, OTHER, 1, false, "取り組みの中身が分かるように"},
};

// Only the state beforehand is required, because it cannot be photographed once damage has
// happened. The AFTER row for restoration stands ahead of a DURING row, so list order and phase
// order differ here.
const Step kJikoSteps[] = {
    {"被害を受けやすい箇所の事前の状況", BEFORE, OTHER, 1, true, "付近の写真でも可。撮影位置を記録"},
    {"近隣家屋の事前調査（補償）", BEFORE, OTHER, 1, false, "既存のひびにスケールと調査番号の札"},
    {"被災・事故の直後の状況", DURING, ANZEN, 1, false, "安全を確保してから。危険な場所へ入らない"},
    {"応急措置・二次災害の防止", DURING, ANZEN, 1, false, nullptr},
    {"被災・事故の後の状況（復旧後）", AFTER, OTHER, 1, false, "被災前と同じ位置・同じ向きで"},
    {"近隣の被害・損害の状況（補償）", DURING, OTHER, 1, false, "事前調査と同じ位置・同じ向きで"},
};

// Keys are the short identifiers and the longer names are for people; within this table no key
// occurs twice.
const Template kTemplates[] = {
    {"anzen_kyotsu", "安全管理（共通）", "安全管理",
     "どの工事にも共通する安全関係の撮影項目",
     kAnzenKyotsuSteps, std::size(kAnzenKyotsuSteps)},
    {"zairyo_kyotsu", "材料検収・品質管理（共通）", "品質管理",
     "材料の受入と品質記録の共通項目",
     kZairyoKyotsuSteps, std::size(kZairyoKyotsuSteps)},
    {"kiroku", "工事全体の記録（着工前・月1回の進捗・検査・不一致 等）", "工事記録",
     "工種を問わず工事全体で撮る記録。着工前の敷地と近隣、境界・縄張り、障害物、月末の進捗、施工の検査、図面との不一致、創意工夫",
     kKirokuSteps, std::size(kKirokuSteps)},
    {"jiko", "災害・事故・補償の記録", "災害・事故・補償",
     "被災・事故・近隣の損害が起きたときに、発生前・発生直後・発生後を同じ位置から残す",
     kJikoSteps, std::size(kJikoSteps)},
};

}  // namespace

// Gives the constant external linkage, which a namespace-scope const lacks by default.
extern const Group kCommonRecords;
// The template count is computed from the array, so a new row above is picked up without touching
// this line.
const Group kCommonRecords = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
