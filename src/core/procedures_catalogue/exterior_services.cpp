// Built-in templates: exterior works and building services.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Five rows are required and ask for seven photos: one for each overall view and for setting out,
// two each for the base course and the kerbs. The six optional rows cover surfaces, fences and
// planting that a site may lack. The roof-greening note wants each layer taken before the next one
// hides it.
const Step kGaikouSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"丁張り・墨出し", DURING, DEKI, 1, true, nullptr},
    {"路盤・基礎の施工", DURING, DEKI, 2, true, nullptr},
    {"ブロック・縁石の据付", DURING, DEKI, 2, true, nullptr},
    {"舗装・インターロッキングの施工", DURING, DEKI, 1, false, nullptr},
    {"カラー舗装・透水性舗装の施工・試験", DURING, DEKI, 1, false, "切取り試験の厚さ・使用量（空袋）"},
    {"砂利敷きの厚さ", DURING, DEKI, 1, false, "スケールを当てて厚さを読ませる"},
    {"フェンス・門扉の設置", DURING, DEKI, 1, false, nullptr},
    {"植栽・張芝の施工", DURING, DEKI, 1, false, nullptr},
    {"屋上緑化の構成層", DURING, HIN, 1, false, "耐根層・排水層・透水層・土壌層を層ごとに隠れる前に"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Illuminance is the only optional row. Conduits and boxes need two photos, and the note warns
// that concealed parts can be taken only before finishing. The required rows add up to 12 photos.
const Step kDenkiSteps[] = {
    {"着手前・配管ルートの確認", BEFORE, OTHER, 1, true, nullptr},
    {"材料の確認（ケーブル・器具の規格）", DURING, ZAI, 1, true, nullptr},
    {"配管・ボックスの設置状況", DURING, DEKI, 2, true, "隠蔽部は仕上げ前が最後の機会"},
    {"配線状況（サイズ・条数）", DURING, DEKI, 2, true, nullptr},
    {"分電盤・制御盤の設置", DURING, DEKI, 1, true, nullptr},
    {"接地工事・接地抵抗の測定", DURING, HIN, 1, true, "測定値が読めるように"},
    {"絶縁抵抗の測定", DURING, HIN, 1, true, nullptr},
    {"器具の取付け状況", DURING, DEKI, 1, true, nullptr},
    {"試験・試運転状況", AFTER, HIN, 1, true, nullptr},
    {"照度の測定", AFTER, HIN, 1, false, "測定点と照度計の表示が分かるように"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Foundations and buried lines are required, with two photos for the lines because depth cannot be
// shown after backfilling. Handholes, poles and outdoor lamps are optional, since a site may have
// none of them.
const Step kDenkiGaikouSteps[] = {
    {"外構工事機材の確認", DURING, ZAI, 1, true, nullptr},
    {"基礎の根切り・型枠・配筋", DURING, DEKI, 1, true, "打設の前に"},
    {"地中管路の掘削・敷設（標識シート）", DURING, DEKI, 2, true, "埋め戻す前に深さを"},
    {"ハンドホールの据付け", DURING, DEKI, 1, false, nullptr},
    {"電柱の建柱・根かせ", DURING, DEKI, 1, false, "根入れと根かせの深さ"},
    {"外灯の取付け", DURING, DEKI, 1, false, nullptr},
};

// All ten rows are required. The pressure test is DURING, while the flow and water-quality tests
// are AFTER, so the test photos fall into two phases. Slope and supports need two each, which
// makes 12 photos.
const Step kKyuhaisuiSteps[] = {
    {"着手前・配管ルートの確認", BEFORE, OTHER, 1, true, nullptr},
    {"配管材料の確認（規格・呼び径）", DURING, ZAI, 1, true, nullptr},
    {"配管の敷設・勾配の確認", DURING, DEKI, 2, true, nullptr},
    {"支持・固定金物の設置（間隔）", DURING, DEKI, 2, true, nullptr},
    {"保温・防露の施工", DURING, HIN, 1, true, nullptr},
    {"水圧試験・満水試験", DURING, HIN, 1, true, "圧力計の数値が読めるように"},
    {"衛生器具の取付け", DURING, DEKI, 1, true, nullptr},
    {"通水・排水試験", AFTER, HIN, 1, true, nullptr},
    {"水質検査（残留塩素）", AFTER, HIN, 1, true, "採水した給水栓と測定器の表示が分かるように"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// The airtightness test is optional because it concerns refrigerant piping, which not every system
// has. Making and hanging the ducts need two photos each, so the eight required rows ask for ten.
const Step kKuchoSteps[] = {
    {"着手前・ルートの確認", BEFORE, OTHER, 1, true, nullptr},
    {"材料の確認（ダクト板厚・機器仕様）", DURING, ZAI, 1, true, nullptr},
    {"ダクトの製作・接合状況", DURING, HIN, 2, true, nullptr},
    {"ダクトの吊り・支持（間隔）", DURING, DEKI, 2, true, nullptr},
    {"保温の施工状況", DURING, HIN, 1, true, nullptr},
    {"機器の据付・防振の状況", DURING, DEKI, 1, true, nullptr},
    {"冷媒配管の気密試験", DURING, HIN, 1, false, nullptr},
    {"風量測定・試運転調整", AFTER, HIN, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Starts with the material check rather than an overall view, though it ends with one. Attendance
// at the fire inspection is optional, so the template can reach 100 percent without it.
const Step kShoubouSteps[] = {
    {"材料の確認（認定品・型式）", DURING, ZAI, 1, true, nullptr},
    {"配管の施工状況", DURING, DEKI, 2, true, nullptr},
    {"配管の耐圧試験", DURING, HIN, 1, true, nullptr},
    {"感知器・ヘッドの設置状況", DURING, DEKI, 2, true, nullptr},
    {"受信機・非常電源の設置", DURING, DEKI, 1, true, nullptr},
    {"総合作動試験", AFTER, HIN, 1, true, nullptr},
    {"消防検査の立会状況", AFTER, OTHER, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Only the check of equipment and test instruments is required, because each other row covers one
// separate system. A job with just an elevator therefore has one required step, and its optional
// rows do not enter the progress figure.
const Step kSetsubiTokushuSteps[] = {
    {"機材・試験用機器の確認（銘板・規格）", DURING, ZAI, 1, true, "搬入時と試験の前。銘板が読める寄り"},
    {"自動制御設備の施工・試験", DURING, HIN, 1, false, nullptr},
    {"ガス設備の配管・気密試験", DURING, HIN, 1, false, "試験の開始時・終了時の圧力計"},
    {"さく井の掘削・電気検層", DURING, HIN, 1, false, nullptr},
    {"さく井の揚水試験・水質試験", DURING, HIN, 1, false, nullptr},
    {"浄化槽の設置・水張り試験", DURING, HIN, 1, false, nullptr},
    {"昇降機の据付け・試験", DURING, HIN, 1, false, nullptr},
    {"機械式駐車設備の耐震措置・試験", DURING, HIN, 1, false, nullptr},
    {"医療ガス設備の配管・試験", DURING, HIN, 1, false, nullptr},
};

// The first four rows are required, and sleeves ask for two photos because position and
// reinforcement vanish in the pour. Equipment foundations and painting are optional. The required
// rows come to five photos.
const Step kSleeveSteps[] = {
    {"スリーブ・インサートの材料", DURING, ZAI, 1, true, "材質・外形・寸法・水切りつば"},
    {"スリーブの取付け（位置・補強）", DURING, HIN, 2, true, "打設の前に。位置・間隔・補強筋"},
    {"インサートの取付け（位置・間隔）", DURING, HIN, 1, true, "打設の前に。割付と間隔"},
    {"貫通部の処理（防火区画・外壁）", DURING, HIN, 1, true, "天井・壁を閉じる前に"},
    {"機器基礎の配筋・型枠", DURING, HIN, 1, false, "鉄筋の径・間隔と型枠の寸法"},
    {"機器基礎の打設・仕上げ", DURING, DEKI, 1, false, "打設日と据付け面の水平"},
    {"機材の塗装（素地ごしらえ・塗り回数）", DURING, HIN, 1, false, "同じ箇所を塗りごとに"},
};

// Electrical work is split over two templates, the indoor one and the one for foundations and
// buried lines, and sleeves for both trades have their own. A step added to one does not appear in
// the others.
const Template kTemplates[] = {
    {"gaikou", "外構工", "外構工",
     "丁張りから植栽までの基本手順",
     kGaikouSteps, std::size(kGaikouSteps)},
    {"denki", "電気設備工", "電気設備工",
     "配管配線から絶縁・接地測定・試運転まで",
     kDenkiSteps, std::size(kDenkiSteps)},
    {"denki_gaikou", "電気設備の基礎・外構（地中管路・ハンドホール・電柱・外灯）", "電気外構",
     "外構工事機材、基礎の根切り・型枠・配筋、地中管路の掘削・敷設と標識シート、ハンドホール、電柱の建柱と根かせ、外灯",
     kDenkiGaikouSteps, std::size(kDenkiGaikouSteps)},
    {"kyuhaisui", "給排水衛生設備工", "給排水衛生設備工",
     "配管敷設から水圧・通水試験まで",
     kKyuhaisuiSteps, std::size(kKyuhaisuiSteps)},
    {"kucho", "空調換気設備工", "空調設備工",
     "ダクト・機器据付から風量測定・試運転調整まで",
     kKuchoSteps, std::size(kKuchoSteps)},
    {"shoubou", "消防設備工", "消防設備工",
     "配管から総合作動試験・消防検査まで",
     kShoubouSteps, std::size(kShoubouSteps)},
    {"setsubi_tokushu", "機械設備（自動制御・ガス・さく井・浄化槽・昇降機 等）", "機械設備（その他）",
     "各設備の機材・施工と試験（試験開始時・試験中・試験終了時）",
     kSetsubiTokushuSteps, std::size(kSetsubiTokushuSteps)},
    {"sleeve", "設備のスリーブ・インサート・機器基礎", "スリーブ・インサート",
     "電気・機械のスリーブ・インサートの材料と取付け、貫通部の処理、機器基礎の配筋・打設、機材の塗装",
     kSleeveSteps, std::size(kSleeveSteps)},
};

}  // namespace

// Pairs with the definition below: the extern here is what makes the const name visible to the
// linker.
extern const Group kExteriorServices;
// Built from constant addresses and sizes, so it needs no setup code at run time. The arrays must
// stay at namespace scope, since the group only points to them.
const Group kExteriorServices = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
