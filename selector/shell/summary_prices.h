// The money rules of the project summary, on currency values (int64 ten-thousandths): the two
// project discounts taken off a price, and a row's total.
#pragma once

#include <cstdint>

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

// A row's total: cost each x quantity, rounded to whole ten-thousandths, ties to even.
int64_t SummaryRowTotal(int64_t costEach, double quantity);

}  // namespace selector
