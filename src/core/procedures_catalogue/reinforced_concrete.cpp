// Built-in templates: reinforced concrete.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Supplies the photo checklists for reinforcement, mechanical and welded splices, formwork and
// concrete placing. Rows are kept in step arrays, described by kTemplates and published as
// kReinforcedConcrete, which kGroups places at positions 6 to 9. Much of the order follows what
// gets hidden: bars and cover must be photographed before the pour, because, as the cover note
// says, they can never be photographed once embedded.
const Step kTekkinSteps[] = {
    {"鉄筋の搬入・受入状況", DURING, ZAI, 1, true, nullptr},
    {"ミルシート・製造会社の確認", DURING, ZAI, 1, true, nullptr},
    {"鉄筋の保管状況", DURING, ZAI, 1, false, nullptr},
    {"鉄筋の径・間隔の確認", DURING, DEKI, 2, true, "スケールを当てて数値が読めるように"},
    {"重ね継手長の確認", DURING, DEKI, 1, true, nullptr},
    {"ガス圧接部の外観・超音波探傷", DURING, HIN, 1, false, nullptr},
    {"かぶり厚・スペーサーの設置状況", DURING, DEKI, 2, true, "かぶりは埋設後は永久に撮れない"},
    {"配筋全景", DURING, DEKI, 1, true, "部材全体の配筋状況が分かる位置から"},
    {"配筋検査（立会）状況", DURING, HIN, 1, true, "立会者が分かるように"},
    {"配筋の養生（歩み板・乱れの防止）", DURING, HIN, 1, false, "歩み板の配置と支持。打設前に"},
    {"打設前の型枠内清掃", DURING, HIN, 1, false, nullptr},
};

// The first three rows, covering receipt and mechanical splices, are flagged true; the welded
// splice and correction rows are false because they depend on the method or on a failed result.
// The insertion mark must be taken before the coupler hides it. Corrections reuse the same splice
// number before and after, so the two photos can be matched.
const Step kTsugiteSteps[] = {
    {"継手材料の受入れ（機械式継手・溶接継手）", DURING, ZAI, 1, true, "工法・呼び径の表示と納品書"},
    {"機械式継手の施工（挿入マーク）", DURING, HIN, 1, true, "挿入マークがカップラーに隠れる前に"},
    {"機械式継手の外観試験", DURING, HIN, 2, true, "挿入長さ・充填・合わせマーク。継手番号の札"},
    {"溶接継手の施工", DURING, HIN, 1, false, "溶接継手を使うとき"},
    {"溶接継手の試験（外観・超音波探傷）", DURING, HIN, 1, false, "ロットと継手番号を対応させる"},
    {"不合格箇所の修正", DURING, HIN, 1, false, "措置の前・後を同じ番号で"},
};

// Only the stripped concrete surface is an AFTER row; the rest must be taken while the forms are
// still standing.
const Step kKatawakuSteps[] = {
    {"型枠材料の確認", DURING, ZAI, 1, true, nullptr},
    {"剥離剤の塗布状況", DURING, HIN, 1, false, nullptr},
    {"型枠建込み状況", DURING, DEKI, 2, true, nullptr},
    {"支保工・パイプサポートの設置", DURING, ANZEN, 1, true, "間隔・水平つなぎが分かるように"},
    {"建入れ・鉛直度の確認", DURING, DEKI, 1, true, nullptr},
    {"型枠の寸法確認", DURING, DEKI, 2, true, nullptr},
    {"セパレータ・締付け金物の設置", DURING, DEKI, 1, false, nullptr},
    {"脱型後のコンクリート表面", AFTER, HIN, 1, true, nullptr},
};

// Twelve of the 23 rows are flagged true. Most of the others depend on the job, such as trial
// mixes, pumping or specified non-destructive tests. Drains, sleeves and cleaning come before the
// pour because concrete covers them. The repair row relies on photos taken earlier: its note asks
// for the same position and number as before the repair.
const Step kConcreteSteps[] = {
    {"試し練りの立会い", BEFORE, HIN, 1, false, "試し練りを行う調合のとき。調合と試験・立会いを対応させる"},
    {"配合計画書・納入書の確認", DURING, ZAI, 1, true, "納入時刻・呼び強度が読めるように"},
    {"ルーフドレン・スリーブ等の取付け", DURING, HIN, 1, false, "打込みで動かない固定。打設前に"},
    {"輸送管の保持（配管ルート）", DURING, HIN, 1, false, "ポンプ圧送のとき。ルートの全体と支持"},
    {"打設前の清掃・散水状況", DURING, HIN, 1, true, nullptr},
    {"スランプ試験", DURING, HIN, 1, true, "スランプ値が読める位置から"},
    {"空気量試験", DURING, HIN, 1, true, nullptr},
    {"塩化物含有量試験", DURING, HIN, 1, true, nullptr},
    {"コンクリート温度の測定", DURING, HIN, 1, false, nullptr},
    {"供試体の採取", DURING, HIN, 1, true, nullptr},
    {"打設状況", DURING, DEKI, 2, true, "打込み高さ・シュートの状況が分かるように"},
    {"締固め（バイブレータ）状況", DURING, HIN, 1, true, nullptr},
    {"打継ぎ面の処理", DURING, HIN, 1, false, nullptr},
    {"天端の仕上げ状況", DURING, DEKI, 1, true, nullptr},
    {"養生状況", DURING, HIN, 1, true, "養生方法・期間が分かるように"},
    {"圧縮強度試験（試験所）", DURING, HIN, 1, false, "供試体の識別と試験機の表示が分かるように"},
    {"脱型後の出来形寸法", AFTER, DEKI, 2, true, nullptr},
    {"テストハンマーによる強度推定", AFTER, HIN, 1, false, "測定箇所の格子と打撃の様子"},
    {"微破壊・非破壊試験による強度測定", AFTER, HIN, 1, false, "対象工事と明示されたとき。打設ロットと測定位置を対応させる"},
    {"配筋・かぶりの非破壊測定（電磁誘導法・電磁波レーダ法）", AFTER, DEKI, 1, false, "対象工事と明示されたとき。走査線・墨出しと画面のかぶりを対応させる"},
    {"ひび割れ調査", AFTER, HIN, 1, false, "クラックスケールで幅が読めるように"},
    {"コンクリートの補修（補修材・補修後）", AFTER, HIN, 1, false, "補修前と同じ位置・同じ番号で"},
    {"完成全景", AFTER, OTHER, 1, true, nullptr},
};

// Splices have an entry of their own beside the general reinforcement one, so a job using couplers
// needs both lists; kTekkinSteps covers only lap lengths and gas pressure welds.
const Template kTemplates[] = {
    {"tekkin", "鉄筋工", "鉄筋工",
     "配筋から配筋検査までの基本手順（撮り忘れが最も致命的な工程）",
     kTekkinSteps, std::size(kTekkinSteps)},
    {"tsugite", "鉄筋の機械式継手・溶接継手", "鉄筋継手",
     "機械式継手（挿入マーク・外観試験）と溶接継手（外観・超音波探傷試験）、不合格箇所の修正",
     kTsugiteSteps, std::size(kTsugiteSteps)},
    {"katawaku", "型枠工", "型枠工",
     "型枠・支保工の建込みから脱型まで",
     kKatawakuSteps, std::size(kKatawakuSteps)},
    {"concrete", "コンクリート工", "コンクリート工",
     "打設前の品質試験から養生・脱型までの基本手順",
     kConcreteSteps, std::size(kConcreteSteps)},
};

}  // namespace

extern const Group kReinforcedConcrete;
const Group kReinforcedConcrete = {kTemplates, std::size(kTemplates)};

}  // namespace vantiro::catalogue
