// Catalogue version tables: the templates first shipped in each version and the
// steps that later versions added to templates already shipped.
#include "catalogue.h"

#include <iterator>

namespace vantiro::catalogue {
namespace {

// Records which template keys arrived in versions 2 to 4 and which step names versions 2, 4 and 5
// added to templates that already existed. The data is layered: name arrays are wrapped in a
// NameList, entries tie a template key to a NameList, and the two tables at the end tie a version
// number to a block of keys or entries. Templates and steps are referred to by text alone, so the
// compiler cannot notice a key or step name that is spelled differently elsewhere.
const char* const kTemplatesV2[] = {
    "anchor", "sealing",
};
// Keys from this version can gain steps later: kaishu_naisou and kaishu_setsubi appear in
// kStepsV4, and kaishu_sealing in kStepsV5. A key listed here has no entry in a step table of the
// same or an earlier version.
const char* const kTemplatesV3[] = {
    "kaishu_chosa", "kaishu_tekkyo", "kaishu_shitaji", "kaishu_tile",
    "kaishu_bousui", "kaishu_tosou", "kaishu_sealing", "kaishu_naisou",
    "kaishu_setsubi", "kaishu_yojo", "ishiwata", "spot",
};
const char* const kTemplatesV4[] = {
    "kiroku", "jiko", "haiki", "jigyo", "tsugite", "kojo", "sleeve", "alc",
    "ishi", "mokko", "kinzoku", "cw", "yuka", "unit", "kaishu_toi",
    "kaishu_tategu", "taishin", "kaishu_kankyo", "denki_gaikou",
    "setsubi_tokushu", "kyoryo_kabu", "pc_keta", "kyodoko", "hoso_shuzen",
    "doro_iji", "kasen", "sabo_dam",
};

// Version 2.
const char* const kV2Doko[] = {
    "平板載荷試験（地耐力の確認）",
};
// The list needs a name of its own because the entry table stores its address. Both it and the
// array it points to live at namespace scope, so neither pointer can dangle.
const NameList kV2DokoNames = {kV2Doko, std::size(kV2Doko)};
const char* const kV2KiseiKui[] = {
    "試験杭・載荷試験",
};
const NameList kV2KiseiKuiNames = {kV2KiseiKui, std::size(kV2KiseiKui)};
const char* const kV2BashoUchiKui[] = {
    "孔壁測定（超音波）",
};
const NameList kV2BashoUchiKuiNames = {kV2BashoUchiKui, std::size(kV2BashoUchiKui)};
const char* const kV2Concrete[] = {
    "圧縮強度試験（試験所）",
    "テストハンマーによる強度推定",
    "ひび割れ調査",
};
const NameList kV2ConcreteNames = {kV2Concrete, std::size(kV2Concrete)};
const char* const kV2Tekkotsu[] = {
    "スタッド溶接の打撃曲げ試験",
};
const NameList kV2TekkotsuNames = {kV2Tekkotsu, std::size(kV2Tekkotsu)};
const char* const kV2HosoAs[] = {
    "路盤の現場密度試験",
};
const NameList kV2HosoAsNames = {kV2HosoAs, std::size(kV2HosoAs)};
const char* const kV2Denki[] = {
    "照度の測定",
};
const NameList kV2DenkiNames = {kV2Denki, std::size(kV2Denki)};
const char* const kV2Kyuhaisui[] = {
    "水質検査（残留塩素）",
};
const NameList kV2KyuhaisuiNames = {kV2Kyuhaisui, std::size(kV2Kyuhaisui)};
const char* const kV2Kyoryo[] = {
    "床版コンクリートの品質試験",
};
const NameList kV2KyoryoNames = {kV2Kyoryo, std::size(kV2Kyoryo)};
const char* const kV2Tunnel[] = {
    "吹付けコンクリートの強度試験",
    "ロックボルトの引抜き試験",
};
const NameList kV2TunnelNames = {kV2Tunnel, std::size(kV2Tunnel)};
// Each entry holds just what this version added, not a running total. For concrete that is three
// names here, four in version 4 and two in version 5, so nine across the tables.
const AddedStepsEntry kStepsV2[] = {
    {"doko", &kV2DokoNames},
    {"kisei_kui", &kV2KiseiKuiNames},
    {"basho_uchi_kui", &kV2BashoUchiKuiNames},
    {"concrete", &kV2ConcreteNames},
    {"tekkotsu", &kV2TekkotsuNames},
    {"hoso_as", &kV2HosoAsNames},
    {"denki", &kV2DenkiNames},
    {"kyuhaisui", &kV2KyuhaisuiNames},
    {"kyoryo", &kV2KyoryoNames},
    {"tunnel", &kV2TunnelNames},
};

// Version 4.
const char* const kV4Doko[] = {
    "排水（釜場・排水ポンプ）の状況",
};
const NameList kV4DokoNames = {kV4Doko, std::size(kV4Doko)};
const char* const kV4Tekkin[] = {
    "配筋の養生（歩み板・乱れの防止）",
};
const NameList kV4TekkinNames = {kV4Tekkin, std::size(kV4Tekkin)};
const char* const kV4Concrete[] = {
    "試し練りの立会い",
    "ルーフドレン・スリーブ等の取付け",
    "輸送管の保持（配管ルート）",
    "コンクリートの補修（補修材・補修後）",
};
const NameList kV4ConcreteNames = {kV4Concrete, std::size(kV4Concrete)};
const char* const kV4Bousui[] = {
    "断熱工法の施工（施工順序）",
};
const NameList kV4BousuiNames = {kV4Bousui, std::size(kV4Bousui)};
const char* const kV4TileSakan[] = {
    "仕上塗材仕上げの施工（所要量）",
    "セルフレベリング材塗り",
};
const NameList kV4TileSakanNames = {kV4TileSakan, std::size(kV4TileSakan)};
const char* const kV4Yane[] = {
    "とい・ルーフドレンの取付け",
};
const NameList kV4YaneNames = {kV4Yane, std::size(kV4Yane)};
const char* const kV4Gaikou[] = {
    "カラー舗装・透水性舗装の施工・試験",
    "砂利敷きの厚さ",
    "屋上緑化の構成層",
};
const NameList kV4GaikouNames = {kV4Gaikou, std::size(kV4Gaikou)};
const char* const kV4KaishuNaisou[] = {
    "既存床の撤去・下地処理",
};
const NameList kV4KaishuNaisouNames = {kV4KaishuNaisou, std::size(kV4KaishuNaisou)};
const char* const kV4KaishuSetsubi[] = {
    "取外し機器の整備・保管（再使用）",
};
const NameList kV4KaishuSetsubiNames = {kV4KaishuSetsubi, std::size(kV4KaishuSetsubi)};
const char* const kV4Kaitai[] = {
    "騒音・振動の測定（測定機器・測定中）",
    "解体重機の低騒音型・低振動型の表示",
    "構内舗装の解体・分別",
    "地下埋設物・埋設配管の解体・存置物・埋戻し",
};
// These four names match rows of kKaitaiSteps in temporary_demolition.cpp character for character.
// The tables share no pointer, so a change to one text has to be repeated in the other to keep
// them equal.
const NameList kV4KaitaiNames = {kV4Kaitai, std::size(kV4Kaitai)};
const char* const kV4Nomen[] = {
    "吹付けモルタル・コンクリートの品質試験",
    "アンカー・鉄筋挿入工の引抜き試験",
};
const NameList kV4NomenNames = {kV4Nomen, std::size(kV4Nomen)};
const char* const kV4HosoCo[] = {
    "転圧コンクリートの施工・試験",
};
const NameList kV4HosoCoNames = {kV4HosoCo, std::size(kV4HosoCo)};
// One key may appear in several versions' tables, as doko does in versions 2 and 4, but it has one
// entry within each table. Further steps for a key in the same version therefore go into its
// existing name array.
const AddedStepsEntry kStepsV4[] = {
    {"doko", &kV4DokoNames},
    {"tekkin", &kV4TekkinNames},
    {"concrete", &kV4ConcreteNames},
    {"bousui", &kV4BousuiNames},
    {"tile_sakan", &kV4TileSakanNames},
    {"yane", &kV4YaneNames},
    {"gaikou", &kV4GaikouNames},
    {"kaishu_naisou", &kV4KaishuNaisouNames},
    {"kaishu_setsubi", &kV4KaishuSetsubiNames},
    {"kaitai", &kV4KaitaiNames},
    {"nomen", &kV4NomenNames},
    {"hoso_co", &kV4HosoCoNames},
};

// Version 5.
const char* const kV5Sealing[] = {
    "簡易接着性試験（施工前）",
};
const NameList kV5SealingNames = {kV5Sealing, std::size(kV5Sealing)};
const char* const kV5Concrete[] = {
    "微破壊・非破壊試験による強度測定",
    "配筋・かぶりの非破壊測定（電磁誘導法・電磁波レーダ法）",
};
const NameList kV5ConcreteNames = {kV5Concrete, std::size(kV5Concrete)};
const char* const kV5Yoheki[] = {
    "テストハンマーによる強度推定",
    "ひび割れ調査",
};
// The same two texts were added to concrete in version 2. An addition belongs to a key and a
// version together, so the repeat under yoheki is a separate record and not a duplicate.
const NameList kV5YohekiNames = {kV5Yoheki, std::size(kV5Yoheki)};
const char* const kV5Kyoryo[] = {
    "テストハンマーによる強度推定",
    "ひび割れ調査",
    "微破壊・非破壊試験による強度測定",
    "配筋・かぶりの非破壊測定（電磁誘導法・電磁波レーダ法）",
};
// The four names are those of kV5Yoheki followed by those of kV5Concrete, written out again.
// Editing one of those arrays does not change this one.
const NameList kV5KyoryoNames = {kV5Kyoryo, std::size(kV5Kyoryo)};
const char* const kV5Tunnel[] = {
    "覆工コンクリートのテストハンマー強度推定",
    "覆工コンクリートのひび割れ調査",
};
const NameList kV5TunnelNames = {kV5Tunnel, std::size(kV5Tunnel)};
const char* const kV5KiseiKui[] = {
    "杭の現場溶接の放射線透過・超音波探傷試験",
};
const NameList kV5KiseiKuiNames = {kV5KiseiKui, std::size(kV5KiseiKui)};
const char* const kV5Tekkotsu[] = {
    "溶接部の浸透探傷・磁粉探傷試験（割れの疑い）",
};
const NameList kV5TekkotsuNames = {kV5Tekkotsu, std::size(kV5Tekkotsu)};
const char* const kV5Kojo[] = {
    "工場溶接の非破壊試験（超音波探傷・放射線透過）",
};
const NameList kV5KojoNames = {kV5Kojo, std::size(kV5Kojo)};
const char* const kV5Kiroku[] = {
    "段階確認（監督職員の臨場・机上）",
    "建築基準法の中間検査（特定工程）",
    "建築基準法の完了検査",
    "工事検査（完成・部分払）・中間技術検査",
};
const NameList kV5KirokuNames = {kV5Kiroku, std::size(kV5Kiroku)};
// Eleven entries use nine lists, because two lists are shared by address. Adding a name to
// kV5Sealing or kV5Kyoryo therefore changes two templates at once; if one of them must differ, it
// needs its own array and NameList.
const AddedStepsEntry kStepsV5[] = {
    {"sealing", &kV5SealingNames},
    {"kaishu_sealing", &kV5SealingNames},  // same tuple as sealing
    {"concrete", &kV5ConcreteNames},
    {"yoheki", &kV5YohekiNames},
    {"kyoryo", &kV5KyoryoNames},
    {"kyoryo_kabu", &kV5KyoryoNames},  // same tuple as kyoryo
    {"tunnel", &kV5TunnelNames},
    {"kisei_kui", &kV5KiseiKuiNames},
    {"tekkotsu", &kV5TekkotsuNames},
    {"kojo", &kV5KojoNames},
    {"kiroku", &kV5KirokuNames},
};

}  // namespace

// The version is stored in the row and is not the index: row 0 is version 2. Version 5 has no row
// because it adds steps here but no templates.
const AddedTemplates kAddedTemplates[] = {
    {2, kTemplatesV2, std::size(kTemplatesV2)},
    {3, kTemplatesV3, std::size(kTemplatesV3)},
    {4, kTemplatesV4, std::size(kTemplatesV4)},
};
// std::size works only where the full array type is visible. The exported count gives the length
// to code that sees just a declaration without a bound.
const std::size_t kAddedTemplatesCount = std::size(kAddedTemplates);

// Version 3 has no row, as it brought new templates and no added steps, so row 1 is version 4. The
// rows run in ascending order of version.
const AddedSteps kAddedSteps[] = {
    {2, kStepsV2, std::size(kStepsV2)},
    {4, kStepsV4, std::size(kStepsV4)},
    {5, kStepsV5, std::size(kStepsV5)},
};
const std::size_t kAddedStepsCount = std::size(kAddedSteps);

}  // namespace vantiro::catalogue
