// The money rules of the project summary, on currency values (int64 ten-thousandths): the two
// project discounts taken off a price, and a row's total.
#pragma once

#include <cstdint>
#include <vector>

namespace db {
class TDataSet;
}  // namespace db

namespace selector {

// The currency value of a money field's number (to the nearest ten-thousandth), and back.
int64_t CurrencyOf(double value);
double CurrencyValue(int64_t currency);

// value - value x percent / 100, worked out exactly and rounded to whole ten-thousandths, ties to
// even. The percent counts to four decimals.
int64_t TakeDiscount(int64_t value, double percent);

// A summary price after the project's discounts: the price itself in price mode 2 (list prices),
// else discount 1 taken off, then discount 2.
int64_t SummaryDiscountedPrice(int64_t value, double discount1, double discount2, int priceMode);

// The total of money values: each to its currency value, then added exactly; a sum past the
// currency range stands at its end. Every total of a money column (the summary's grand total, a
// grid footer) is this one.
int64_t MoneyTotal(const std::vector<double>& values);

// The grand total of the project summary: MoneyTotal of totalCostDiscounted over every row, the
// dataset left on its row. The quotation prints it; the summary grid's footer sums the same way.
// (main_summary.cpp)
int64_t ProjectSummaryTotal(db::TDataSet& summary);

// A row's total: cost each x quantity, rounded to whole ten-thousandths, ties to even.
int64_t SummaryRowTotal(int64_t costEach, double quantity);

}  // namespace selector
