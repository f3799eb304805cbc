// What the CSV and PDF reports share: the fixed report texts, the formula
// guard of CSV cells, a file-name-safe project name and the default report
// path, the project name of whatever the host passes, the one-line state of
// the import ledger, and the refusal of a cancelled verification.
#include "verification.h"

#include "vantiro/csv.h"
#include "vantiro/files.h"

namespace vantiro::authenticity::verification {

// Prepares the texts, the row list and the default path that a verification report is made from,
// and publishes them with the fixed wording as members of the Python module. bind_report_texts()
// sets the constants, and the functions look up what they need by name at call time, so a name
// changed in one place must change in the other. default_report_path() goes through _safe_name in
// this way, as the PDF writer does with _check_writable, _project_name and _ledger_line.
py::str output_time(Call& c, py::handle generated_at, const char* format) {
    py::object when = generated_at.is_none() ? c.global("datetime").attr("now")()
                                             : py::reinterpret_borrow<py::object>(generated_at);
    return to_str(when.attr("strftime")(format));
}

void make_parent_folder(Call& c, py::handle path) {
    py::object os = c.global("os");
    // abspath comes first because a bare file name has an empty dirname, which makedirs refuses.
    py::object folder = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(path));
    os.attr("makedirs")(folder, py::arg("exist_ok") = true);
}

namespace {

const char* const kTitle = "写真ファイルの照合結果";
const char* const kDisclaimer =
    "本書は、本ソフトウェア独自の方式（SHA-256・ECDSA P-256）により、写真ファイルを出力元PCの撮影記録・取込台帳と照合した結果です。"
    "J-COMSIA の検定・認証は受けておらず、同協会の方式も用いていません。「検出されず」は照合の範囲で変更が見つからなかったことを示すもので、"
    "写真の内容の真実性や撮影日時を保証するものではありません（詳細は注記）。";
// Pairs of heading and body. The headings carry no number, as the PDF writer adds one from their
// position.
const char* const kNotes[4][2] = {
    {"照合の方法",
     "各写真ファイル（原本）の SHA-256 を出力時に計算し直し、次の記録と照合しました。(a) 撮影端末が撮影直後に作成し、端末の鍵で電子署名した"
     "撮影記録（ECDSA P-256）。(b) 本ソフトウェアが取込時（または遡及登録時）に記録し、PCの鍵で電子署名した取込台帳（追記型のハッシュ連鎖）。"},
    {"照合結果の意味",
     "「撮影端末の署名以後の変更は検出されず」＝撮影記録の署名が有効で、原本（記録に含まれる場合は黒板合成画像も）の SHA-256 が記録と一致した"
     "もの。「取込台帳の記録以後の変更は検出されず」＝取込台帳の記録と一致したもの。取込（遡及登録の場合はその登録）より前の変更は照合の対象外"
     "です。「不一致あり（要確認）」＝SHA-256・署名・連番・日時のいずれかに不一致または矛盾を検出したもの。原因（編集、ファイルの破損、時計の"
     "ずれ、転送漏れ等）は本書からは特定できません。「検証不能」＝照合の基点となる記録・鍵・ファイルがないもの。別の PC で取り込んだ写真は、"
     "元の PC へ戻すと検証不能になります。「検出されず」は変更がないことを、「不一致あり」は改ざんがあったことを、それぞれ断定するものでは"
     "ありません。"},
    {"照合の限界",
     "(1) 撮影日時は撮影端末の時計、取込日時はPCの時計によるもので、第三者による時刻の証明はありません。(2) 撮影端末の鍵は、その端末からの初回"
     "受信時に出力元PCへ登録されます。端末の鍵が正規の撮影アプリで作成されたことを第三者が証明する仕組みはありません。(3) 照合の相手は出力元"
     "PCに保存された記録と鍵です。これらをまとめて書き換えられる者による記録の作り直しは、本書だけでは検出できません。(4) 見出しの「取込台帳の"
     "最新記録ハッシュ」は、本書の提出後に同じ台帳を照合し直したときの突き合わせに用いるものです。(5) 署名・取込より前に行われた加工や、撮影"
     "対象そのものの偽装は検出できません。(6) 本書（PDF・CSV）自体には電子署名を付していません。紙に印刷したものでは照合できません。"},
    {"発注者との関係",
     "本ソフトウェアは、（一社）施工管理ソフトウェア産業協会（J-COMSIA）の「デジタル工事写真の信憑性確認(改ざん検知機能)検定」その他の第三者"
     "による検定・認証を受けておらず、同協会の方式を用いていません。本書を、発注者が求める小黒板情報電子化の「信憑性確認の結果」として扱える"
     "かどうかは、発注者（監督職員）の判断によります。黒板合成画像の照合結果は、その画像が小黒板情報電子化写真に当たることや、納品に使用"
     "できることを示すものではありません。"}};

// The ten characters of a guard set as a code-point string.
std::u32string code_points(py::handle s) {
    std::u32string out;
    py::str text_ = to_str(s);
    Py_ssize_t n = PyUnicode_GetLength(text_.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(PyUnicode_ReadChar(text_.ptr(), i)));
    return out;
}

// Integers stay numbers, while everything else becomes text and passes the guard: the integer -5
// is returned unchanged, but the text "-5" is checked because "-" is in the start set.
py::object csv_cell(Call& c) {
    py::handle value = c[0];
    // bool is a subclass of int in Python, so it is excluded here and written as the text True or
    // False.
    if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) return py::reinterpret_borrow<py::object>(value);
    py::object cell = value.is_none() ? py::object(text("")) : (PyUnicode_Check(value.ptr()) ? py::reinterpret_borrow<py::object>(value) : py::object(to_str(value)));
    std::u32string start = code_points(c.global("_CSV_FORMULA_START"));
    std::u32string skip = code_points(c.global("_CSV_SKIPPABLE"));
    return csv::formula_guard(cell, start, skip);
}

// Letters and numbers (general categories L and N) and "._-（）()　 ".
bool keep_in_name(Py_UCS4 ch) {
    // Only the listed punctuation and blanks are tested here; safe_name() tests the letter and
    // number categories itself. The loop stops at the terminating zero, so a zero character is not
    // kept.
    static const char32_t kExtra[] = U"._-\uFF08\uFF09()\u3000 ";
    for (const char32_t* p = kExtra; *p; ++p)
        if (*p == ch) return true;
    return false;
}

py::object safe_name(py::handle name) {
    if (name.is_none() || !truthy(name)) return text("project");
    py::str s = to_str(name);
    py::object category = py::module_::import("unicodedata").attr("category");
    std::u32string kept;
    Py_ssize_t n = PyUnicode_GetLength(s.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 ch = PyUnicode_ReadChar(s.ptr(), i);
        bool keep = keep_in_name(ch);
        if (!keep) {
            py::object one = steal(PyUnicode_FromOrdinal(static_cast<int>(ch)));
            // Category codes have two letters, such as Lu or Nd, and the first one gives the main
            // class.
            std::string cat = to_str(category(one)).cast<std::string>();
            keep = !cat.empty() && (cat[0] == 'L' || cat[0] == 'N');
        }
        if (keep) kept.push_back(ch);
    }
    // Trimming follows the filter because dropping a character can expose a blank at either end:
    // "/ A" first becomes " A", then "A". The ideographic space counts as a blank too.
    std::size_t b = 0, e = kept.size();
    while (b < e && (kept[b] == U' ' || kept[b] == U'\u3000')) ++b;
    while (e > b && (kept[e - 1] == U' ' || kept[e - 1] == U'\u3000')) --e;
    if (b == e) return text("project");
    // kept holds one 32-bit unit per character, which is what the 4-byte kind expects, so b and e
    // count characters.
    PyObject* r = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, kept.data() + b, static_cast<Py_ssize_t>(e - b));
    if (r == nullptr) throw_current();
    return steal(r);
}

py::object safe_name_fn(Call& c) { return safe_name(c[0]); }

// The extension may come with a dot and in any case: ".CSV" becomes "csv". Whatever is not "csv"
// gives a .pdf name.
py::object default_report_path(Call& c) {
    py::object ext = to_str(c[1]).attr("lower")().attr("lstrip")(".");
    bool is_csv = py_equal(ext, text("csv"));
    // The report is written through a sibling whose name does not grow with
    // its own, so only the report's name has to fit.
    py::object name = fit_file_name(concat({text("写真照合結果_"), to_str(call(c.global("_safe_name"), {c[0]}))}),
                                    text(is_csv ? ".csv" : ".pdf"));
    py::object folder = c.global("paths").attr("exports_dir")();
    return c.global("os").attr("path").attr("join")(folder, name);
}

// Accepts None, a text or an object with a name. A text is returned as it is; a missing, None or
// empty name gives "", which the PDF writer shows as a dash.
py::object project_name(Call& c) {
    py::handle project = c[0];
    if (project.is_none()) return text("");
    if (PyUnicode_Check(project.ptr())) return py::reinterpret_borrow<py::object>(project);
    py::object name = vantiro::getattr(project, "name", py::none());
    if (name.is_none() || !truthy(name)) return text("");
    return to_str(name);
}

// Builds the line from left to right, adding a part only when its value is present. Without a
// ledger the line is empty.
py::object ledger_line(Call& c) {
    py::handle ledger = c[0];
    if (ledger.is_none()) return text("");
    py::object state;
    if (truthy(ledger.attr("ok"))) {
        state = text("正常");
    } else {
        // The number shown adds both lists: 2 problems and 3 bad entries are reported as 5.
        std::size_t n = length(ledger.attr("problems")) + length(ledger.attr("bad"));
        state = concat({text("異常 "), dec(static_cast<long long>(n)), text(" 件")});
    }
    py::object line = concat({text("取込台帳: 記録 "), to_str(ledger.attr("count")), text(" 件・"), state});
    py::object head_seq = ledger.attr("head_seq");
    // A head_seq of None or 0 leaves out both the number and the hash.
    if (truthy(head_seq))
        line = concat({line, text("・最新記録 "), to_str(head_seq), text(" 番 "), to_str(ledger.attr("head_sha256"))});
    py::object kid = ledger.attr("current_key_id");
    if (truthy(kid)) line = concat({line, text("・署名鍵 "), to_str(kid)});
    py::object problems = ledger.attr("problems");
    // Problems are appended whenever there are some, whatever the state text says.
    if (truthy(problems)) line = concat({line, text("（"), join("／", problems), text("）")});
    return line;
}

// Input without a cancelled attribute, such as a plain list, counts as not cancelled. The copy
// keeps later changes to the caller's sequence out of the report.
py::object check_writable(Call& c) {
    if (truthy(vantiro::getattr(c[0], "cancelled", py::bool_(false))))
        raise_value("中断した検証結果は出力できません（もう一度検証してください）");
    return steal(PySequence_List(c[0].ptr()));
}

}  // namespace

void bind_report_texts(py::module_ m) {
    m.attr("REPORT_TITLE") = py::str(kTitle);
    m.attr("REPORT_DISCLAIMER") = py::str(kDisclaimer);
    // Kept as a tuple of pairs, since the PDF writer unpacks exactly two items from each note.
    py::list notes;
    for (const auto& n : kNotes) notes.append(py::make_tuple(py::str(n[0]), py::str(n[1])));
    m.attr("REPORT_NOTES") = py::tuple(notes);
    // The four escapes are the full-width forms of the signs = + - @, so those are matched as well
    // as the ASCII ones.
    m.attr("_CSV_FORMULA_START") = py::str("=+-@\t\r\uFF1D\uFF0B\uFF0D\uFF20");
    // Blanks, line breaks and zero-width characters, handed to the guard as its skip set.
    m.attr("_CSV_SKIPPABLE") = py::str(" \t\r\n\u3000\u200B\u200C\u200D\u2060\uFEFF");
    Def(m, "_csv_cell", csv_cell).arg("value", "Any").returns("str | int")
        .doc("One CSV cell: an integer as it is, anything else as text with the formula guard.").bind();
    Def(m, "_safe_name", safe_name_fn).arg("name", "Optional[str]").returns("str")
        .doc("A project name reduced to characters that can stand in a file name.").bind();
    Def(m, "default_report_path", default_report_path)
        .arg("project_name", "str")
        .arg("ext", "str", py::str("pdf"))
        .returns("str")
        .doc("The default path of a verification report in the exports folder.")
        .bind();
    Def(m, "_project_name", project_name).arg("project", "Any").returns("str")
        .doc("The project name of a Project record, a text or None.").bind();
    Def(m, "_ledger_line", ledger_line).arg("ledger", "Optional[LedgerVerification]").returns("str")
        .doc("One line stating the import ledger's verification.").bind();
    Def(m, "_check_writable", check_writable).arg("verdicts", "Sequence[PhotoVerdict]").returns("list[PhotoVerdict]")
        .doc("The verdicts as a new list; a cancelled verification is refused.").bind();
}

}  // namespace vantiro::authenticity::verification
