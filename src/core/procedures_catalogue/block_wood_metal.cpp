// Built-in templates: block, stone, wood, metal, curtain walls, floors and
// units.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// One template serves three products, so only the material check and the surface treatment of
// fittings are required. The block, ALC and extruded-panel rows are optional because a job may use
// just one of them.
const Step kAlcSteps[] = {
    {"材料の確認（表示マーク）", DURING, ZAI, 1, true, "表示マークと寸法・保管"},
    {"ブロックの配筋（縦筋・横筋・継手）", DURING, HIN, 1, false, "ブロック造・帳壁のとき。充填の前に"},
    {"ブロック積み・モルタル等の充填", DURING, DEKI, 1, false, "積上げ高さと2段ごとの充填"},
    {"取付け金物・下地鋼材の表面処理", DURING, HIN, 1, true, "パネルの建込みの前に"},
    {"ALCパネルの建込み・目地", DURING, DEKI, 1, false, "ALCパネルのとき。目地幅にスケール"},
    {"押出成形セメント板の取付け・目地", DURING, DEKI, 1, false, "押出成形セメント板のとき。目地幅にスケール"},
};

// The fittings row asks for two photos, since backfill and joints hide them later. The wet-method
// backfill and the floor paving are optional because they apply to particular methods.
const Step kIshiSteps[] = {
    {"石材の確認（種類・寸法・石厚・裏面処理）", DURING, ZAI, 1, true, "表面・小口（石厚）・裏面"},
    {"下地ごしらえ（下地組）", DURING, HIN, 1, true, "石を張る前に。アンカー・横筋の並び"},
    {"取付け金物（引金物・ファスナー・だぼ）", DURING, HIN, 2, true, "裏込め・目地で隠れる前に"},
    {"裏込めモルタルの充填", DURING, HIN, 1, false, "湿式工法のとき。段ごとの充填と上端の下がり"},
    {"床の石張り（敷モルタル・張付け）", DURING, DEKI, 1, false, "床の石張りのとき"},
    {"目地・完成状況", AFTER, DEKI, 1, true, "目地幅にスケール。完成した面の全体"},
};

// All six rows are required, and framing alone asks for two photos, so a full set is seven.
const Step kMokkoSteps[] = {
    {"木材の表示（等級・品質）", DURING, ZAI, 1, true, "表示マークと出荷証明書"},
    {"木材の含水率の測定", DURING, HIN, 1, true, "計器の表示と測った材を同じ枠に"},
    {"防腐・防蟻・防虫処理", DURING, HIN, 1, true, "処理材の表示と切断面の塗布"},
    {"継手・仕口の組立て", DURING, HIN, 1, true, "仕上げで隠れる前に"},
    {"床組・壁組・建方の施工", DURING, DEKI, 2, true, nullptr},
    {"諸金物・アンカーボルトの設置", DURING, HIN, 1, true, "金物と釘・ボルトの本数が分かる距離で"},
};

// The first three rows apply to metalwork in general and are required; the formed panels and the
// aluminium coping are product-specific and optional.
const Step kKinzokuSteps[] = {
    {"材料の確認（表示・材質・表面処理）", DURING, ZAI, 1, true, nullptr},
    {"受材・下地の取付け（間隔・補強）", DURING, HIN, 1, true, "製品を取り付ける前に。間隔にスケール"},
    {"見え隠れ部分の施工（溶接・錆止め）", DURING, HIN, 1, true, "仕上げで隠れる前に"},
    {"金属成形板の張付け", DURING, DEKI, 1, false, nullptr},
    {"アルミニウム製笠木の取付け", DURING, DEKI, 1, false, "固定金具・ジョイント・コーナー部"},
};

// The formwork and rebar inspection is the only optional row, because it applies to precast walls
// and takes place at the factory. Erection asks for two photos, making six for the required rows.
const Step kCwSteps[] = {
    {"製品の検査", DURING, HIN, 1, true, nullptr},
    {"PCカーテンウォールの型枠・配筋の検査", DURING, HIN, 1, false, "PCカーテンウォールのとき（工場）"},
    {"躯体付け金物（ファスナー）の取付け", DURING, DEKI, 1, true, "基準墨からの位置にスケール"},
    {"部材の建込み・取付け位置", DURING, DEKI, 2, true, "目地の幅・通り・段差を測る"},
    {"主要部材の取付け・層間の耐火", DURING, HIN, 1, true, "内装で隠れる前に"},
    {"シーリング・完成状況", AFTER, OTHER, 1, true, nullptr},
};

// Rows are not grouped by phase: the material check is DURING yet stands ahead of the BEFORE row
// for the substrate. Code that reads the table must not take the phases as ascending. The four
// finish rows are optional, as a floor may get only one of them.
const Step kYukaSteps[] = {
    {"床材料の確認（表示・寸法）", DURING, ZAI, 1, true, nullptr},
    {"下地の状況（乾燥・平滑）", BEFORE, HIN, 1, true, "張る前に。放置期間と補修"},
    {"ビニル床シート・床タイルの張付け", DURING, DEKI, 1, false, nullptr},
    {"継目の処理（熱溶接）", DURING, HIN, 1, false, "溝切り・溶接・削り取り"},
    {"塗床の施工", DURING, DEKI, 1, false, "工程ごとに同じ箇所で"},
    {"カーペット敷き", DURING, DEKI, 1, false, nullptr},
};

// Only the check of standard sizes is required; each later row covers a different product, so a
// job without toilet booths, for instance, is not held back by that row.
const Step kUnitSteps[] = {
    {"材料規格寸法の確認", DURING, ZAI, 1, true, nullptr},
    {"フリーアクセスフロアの施工", DURING, DEKI, 1, false, "支持脚はパネルで閉じる前に"},
    {"可動間仕切・移動間仕切の取付け（固定・補強）", DURING, HIN, 1, false, "天井で隠れる前に"},
    {"トイレブースの取付け", DURING, DEKI, 1, false, nullptr},
    {"その他のユニット（階段滑り止め・ブラインド・カーテン）", DURING, DEKI, 1, false, nullptr},
};

// The fields are positional: key, name, work type, description, steps, step count. Four of them
// are strings in a row, so swapping two would still compile. Row order matters as well, because
// the catalogue numbers its templates by position.
const Template kTemplates[] = {
    {"alc", "コンクリートブロック・ALCパネル・押出成形セメント板", "ブロック・ALC・ECP",
     "材料の表示、ブロックの配筋と積み・充填、取付け金物の表面処理、ALCパネル・押出成形セメント板の建込みと目地",
     kAlcSteps, std::size(kAlcSteps)},
    {"ishi", "石工事（外壁湿式・乾式・床の石張り）", "石工",
     "石材の確認、下地ごしらえ、取付け金物、裏込めモルタル、床の石張り、目地",
     kIshiSteps, std::size(kIshiSteps)},
    {"mokko", "木工事（材料・含水率・防腐防蟻・継手仕口・金物）", "木工",
     "木材の表示と含水率、防腐・防蟻・防虫処理、継手・仕口、床組・壁組・建方、諸金物・アンカーボルト",
     kMokkoSteps, std::size(kMokkoSteps)},
    {"kinzoku", "金属工事（受材・見え隠れ部分・金属成形板・アルミニウム製笠木）", "金属工",
     "材料の表示・表面処理、受材と補強（あと施工アンカーの確認）、見え隠れ部分の溶接・錆止め、金属成形板、アルミニウム製笠木",
     kKinzokuSteps, std::size(kKinzokuSteps)},
    {"cw", "カーテンウォール工事（メタル・PC）", "カーテンウォール",
     "製品の検査、PC部材の型枠・配筋、躯体付け金物、建込みと取付け位置、主要部材と層間の耐火、シーリング",
     kCwSteps, std::size(kCwSteps)},
    {"yuka", "床仕上げ（ビニル床シート・床タイル・塗床・カーペット）", "床仕上げ",
     "材料の確認、下地の乾燥と補修、床シート・床タイルの張付けと熱溶接、塗床の各工程、カーペット敷き",
     kYukaSteps, std::size(kYukaSteps)},
    {"unit", "ユニット工事（フリーアクセスフロア・間仕切・トイレブース 等）", "ユニット工",
     "製品の規格寸法、フリーアクセスフロア、可動・移動間仕切の固定と補強、トイレブース、階段滑り止め・ブラインド・カーテン",
     kUnitSteps, std::size(kUnitSteps)},
};

}  // namespace

// Without this line the const definition below would be private to this file and a reference from
// elsewhere would not link.
extern const Group kBlockWoodMetal;
// kTemplates sits in an unnamed namespace, which lets other catalogue files use the same name; the
// group is how its rows are reached from outside.
const Group kBlockWoodMetal = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
