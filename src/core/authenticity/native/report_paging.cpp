// Paging arithmetic of the verification report.
#include "report_paging.h"

#include <cmath>

namespace vantiro::authenticity {

long long report_rows_per_page(const ReportGeometryMm& g) {
    double usable = g.page_h - 2 * g.margin - g.header - g.accent - g.head_row - g.footer;
    // With 250 mm usable and 8 mm rows, 31.25 floors to 31. A row height of zero gives infinity,
    // which the cap below turns into 10^18.
    double rows = std::floor(usable / g.row);
    if (!(rows > 1)) return 1;   // NaN and anything below 2 give one row
    // The cap stands before the cast, as converting a double too large for long long is undefined.
    if (rows > 1e18) return static_cast<long long>(1e18);
    return static_cast<long long>(rows);
}

std::vector<std::vector<std::size_t>> report_note_pages(const std::vector<double>& steps, double avail) {
    std::vector<std::vector<std::size_t>> pages(1);
    double used = 0.0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // Steps 5, 5, 5 with avail 10 give pages {0, 1} and {2}; a step above avail stands alone
        // on its page.
        if (used + steps[i] > avail && !pages.back().empty()) {
            pages.emplace_back();
            used = 0.0;
        }
        pages.back().push_back(i);
        used += steps[i];
    }
    return pages;
}

}  // namespace vantiro::authenticity
