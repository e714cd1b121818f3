// An uploader's credit: the points of a file times the credit rate in percent,
// cut to a whole number and to four characters. The rate is divided by 100
// before it meets the points; the other order gives other credits.
#include "numbers/shortreal.h"

namespace {
constexpr ShortReal hundred{{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}};
}

Text4 computeCredit(std::string_view points, std::string_view creditRate, const StopSite& site) {
    ShortReal rate = parseReal(creditRate).value;
    rate = divideReal(rate, hundred, STOP_SITE(site));
    ShortReal pointValue = parseReal(points).value;
    ShortReal product = multiplyReal(pointValue, rate, STOP_SITE(site));
    Text255 whole = formatWhole(truncateReal(product, STOP_SITE(site)), 4);
    return makeText<4>(whole.view());
}
