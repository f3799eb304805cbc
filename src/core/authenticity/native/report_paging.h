// Paging arithmetic of the verification report in plain C++: how many table
// rows a page holds, how many table pages a report takes, and how the lines
// of the notes fall onto pages.
#pragma once
#include <cstddef>
#include <vector>

namespace vantiro::authenticity {

// Page geometry in millimetres, as the module's layout constants give it.
struct ReportGeometryMm {
    double page_h, margin, header, accent, head_row, footer, row;
};

// floor(usable height / row height), at least 1. The usable height is the
// page height less both margins, the header block, the accent strip, the
// column-header row and the footer, subtracted in that order.
long long report_rows_per_page(const ReportGeometryMm& g);

// The notes lines split into pages: each line moves the baseline down by its
// step; a line that would pass `avail` starts a new page unless the page is
// still empty. The result holds at least one (possibly empty) page, each a
// list of line positions in order.
std::vector<std::vector<std::size_t>> report_note_pages(const std::vector<double>& steps, double avail);

}  // namespace vantiro::authenticity
