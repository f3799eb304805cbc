// Built-in templates: earthwork and foundation.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Ten of the fourteen rows are required and ask for 12 photos, as excavation and its measurement
// need two each. Progress counts steps, not photos: with no step skipped, three finished required
// steps give 30 percent whatever their counts. The first and last notes ask for the same angle so
// the two views can be compared.
const Step kDokoSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, "施工範囲全体が入る位置から。同一アングルを完成時にも撮る"},
    {"丁張り・測量基準点の設置", DURING, DEKI, 1, true, "標尺を添えて高さが読めるように"},
    {"安全設備（立入禁止・土留め）の設置", DURING, ANZEN, 1, true, nullptr},
    {"掘削状況", DURING, DEKI, 2, true, "法勾配・掘削幅が分かる位置から"},
    {"排水（釜場・排水ポンプ）の状況", DURING, OTHER, 1, false, "釜場・ポンプ・放流先（沈砂槽）が分かるように"},
    {"床付け面の状況", DURING, HIN, 1, true, "支持地盤の状態が分かるように"},
    {"平板載荷試験（地耐力の確認）", DURING, HIN, 1, false, "載荷板・ジャッキ・沈下量の計器が分かるように"},
    {"掘削深さ・幅の計測", DURING, DEKI, 2, true, "リボンロッド・スタッフを立てて数値を読ませる"},
    {"埋戻し材料の確認", DURING, ZAI, 1, true, nullptr},
    {"埋戻し・敷均し状況", DURING, DEKI, 1, true, "1層の厚さが分かるように"},
    {"締固め状況", DURING, HIN, 1, true, nullptr},
    {"締固め度・現場密度試験", DURING, HIN, 1, false, nullptr},
    {"残土搬出・処分状況", DURING, OTHER, 1, false, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, "着手前と同一アングルで"},
};

// All nine rows are required and none has a note; drilling and mixing is the only one that asks
// for two photos.
const Step kJibanKairyoSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"固化材の材料確認・品質証明書", DURING, ZAI, 1, true, nullptr},
    {"改良機械の据付・仕様確認", DURING, OTHER, 1, true, nullptr},
    {"施工位置の丁張り・割付け", DURING, DEKI, 1, true, nullptr},
    {"削孔・撹拌状況", DURING, DEKI, 2, true, nullptr},
    {"固化材の添加量・注入量の確認", DURING, HIN, 1, true, nullptr},
    {"改良体天端の確認", DURING, DEKI, 1, true, nullptr},
    {"供試体の採取（一軸圧縮試験）", DURING, HIN, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// The load test and both weld rows are optional, since not all piles are tested or joined on site.
// The radiographic row's note asks for one spot per 20 welds, so 60 welds mean three spots, yet
// the count stays 1 because it is fixed in the table.
const Step kKiseiKuiSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"杭材の搬入・受入検査", DURING, ZAI, 1, true, "ロット番号・寸法が読めるように"},
    {"ミルシート・品質証明書", DURING, ZAI, 1, true, nullptr},
    {"杭芯の位置出し", DURING, DEKI, 1, true, nullptr},
    {"杭打機の据付・鉛直度確認", DURING, DEKI, 1, true, nullptr},
    {"掘削・杭建込み状況", DURING, DEKI, 2, true, nullptr},
    {"根固め液・杭周固定液の注入", DURING, HIN, 1, true, nullptr},
    {"支持層到達の確認（電流値・排土）", DURING, HIN, 1, true, nullptr},
    {"試験杭・載荷試験", DURING, HIN, 1, false, "荷重計と変位計の表示が読めるように"},
    {"杭の溶接継手（外観・浸透探傷）", DURING, HIN, 1, false, nullptr},
    {"杭の現場溶接の放射線透過・超音波探傷試験", DURING, HIN, 1, false, "溶接20か所ごとに1か所。4方向の位置と継手番号"},
    {"杭頭の高さ・偏心の計測", DURING, DEKI, 1, true, nullptr},
    {"杭頭処理状況", DURING, DEKI, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Only the ultrasonic wall measurement is optional. The cage is measured before it is lowered and
// the concrete tested before the pour, so the row order matters: neither can be photographed
// properly afterwards. The twelve required rows ask for 14 photos.
const Step kBashoUchiKuiSteps[] = {
    {"着手前全景", BEFORE, OTHER, 1, true, nullptr},
    {"ケーシング建込み・鉛直度", DURING, DEKI, 1, true, nullptr},
    {"掘削状況", DURING, DEKI, 2, true, nullptr},
    {"支持層の確認（土質サンプル）", DURING, HIN, 1, true, nullptr},
    {"孔壁測定（超音波）", DURING, HIN, 1, false, "測定器と記録された孔壁の形を写す"},
    {"スライム処理状況", DURING, HIN, 1, true, nullptr},
    {"鉄筋かごの組立・寸法確認", DURING, DEKI, 2, true, nullptr},
    {"鉄筋かごの建込み", DURING, DEKI, 1, true, nullptr},
    {"コンクリートの品質試験（スランプ・空気量）", DURING, HIN, 1, true, nullptr},
    {"コンクリート打設状況", DURING, DEKI, 1, true, nullptr},
    {"供試体の採取", DURING, HIN, 1, true, nullptr},
    {"杭頭処理・余盛りはつり", DURING, DEKI, 1, true, nullptr},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// The gravel row asks for two photos because its note wants the state before and after compaction.
// Every row is DURING, with no opening or closing view; the moisture barrier, pile-head bars and
// waste handling are optional.
const Step kJigyoSteps[] = {
    {"砂利地業の敷均し・締固め", DURING, HIN, 2, true, "締固めの前と後。締固めの用具と高さの目印"},
    {"地業の厚さ・高さの確認", DURING, DEKI, 1, true, "標尺・スケールの目盛りと地業の上端・下端"},
    {"床下防湿層の敷込み（重ね・のみ込み）", DURING, HIN, 1, false, "重ね合せと梁際の折り下がりにスケール"},
    {"捨てコンクリートの形状・寸法", DURING, DEKI, 1, true, "大きさと厚さが読めるように"},
    {"杭頭補強筋の取付け", DURING, HIN, 1, false, "杭番号の札と補強筋。基礎の配筋の前に"},
    {"杭頭処理の発生材（産業廃棄物）の処理", DURING, OTHER, 1, false, "分別・搬出（業者名）・管理票"},
};

// The driven and the cast-in-place pile templates share the work type 基礎工, so a work type can
// match more than one template. Use the key to single one out.
const Template kTemplates[] = {
    {"doko", "土工（掘削・埋戻し）", "土工",
     "掘削から床付け・埋戻し・締固めまでの基本手順",
     kDokoSteps, std::size(kDokoSteps)},
    {"jiban_kairyo", "地盤改良工", "地盤改良工",
     "表層・深層混合処理の基本手順",
     kJibanKairyoSteps, std::size(kJibanKairyoSteps)},
    {"kisei_kui", "既製杭工（打込み・埋込み）", "基礎工",
     "既製コンクリート杭・鋼管杭の基本手順",
     kKiseiKuiSteps, std::size(kKiseiKuiSteps)},
    {"basho_uchi_kui", "場所打ち杭工", "基礎工",
     "オールケーシング・アースドリル等の基本手順",
     kBashoUchiKuiSteps, std::size(kBashoUchiKuiSteps)},
    {"jigyo", "地業工事（砂利地業・捨てコンクリート・床下防湿層・杭頭補強筋）", "地業工",
     "砂利地業の締固めと厚さ、床下防湿層の重ね、捨てコンクリートの寸法、杭頭補強筋と杭頭処理の発生材",
     kJigyoSteps, std::size(kJigyoSteps)},
};

}  // namespace

// Needed so that the const object below can be referred to from another source file.
extern const Group kEarthwork;
// Template order in the array is kept as it stands and forms part of the catalogue's overall
// numbering, so inserting a row in the middle shifts the ones after it.
const Group kEarthwork = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
