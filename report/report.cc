// The seven-line weather report.
// SPDX-License-Identifier: MIT
#include "report/report.h"

#include <string>
#include <string_view>

#include "report/local_time.h"
#include "report/style.h"
#include "report/symbols.h"
#include "report/value_form.h"
#include "util/terminal_text.h"

namespace report {

// Writes the report top to bottom in one pass: the date and the labels go through writeStyled, the
// values straight to the stream. Reply strings pass through safeText, reals through formatReal and
// sun times through clockTime. The date comes before the check for conditions, so it appears even
// when the rest is left out.
void printWeather(std::ostream& out, const weather::WeatherAPI& record,
                  bool styled, std::time_t now) {
  writeStyled(out, styled, formatLocalTime(now, "%m/%d/%Y %H:%M\n"));
  if (record.Weather.empty()) {
    // Nothing to report, not even the banner; the run turns this into a
    // failed exit status.
    out << "No weather data in the reply.\n";
    return;
  }
  writeStyled(out, styled, "\u2699\uFE0FTESTING\u2699\uFE0F\n");
  // front() needs a nonempty vector, which the return above guarantees; later conditions are not
  // printed.
  const weather::Weather& condition = record.Weather.front();

  writeStyled(out, styled, "\U0001F4CDLocation: ");
  out << util::safeText(record.Name) << ", "
      << util::safeText(record.Sys.Country) << '\n';

  writeStyled(out, styled, "Weather:");
  iconToEmoji(out, condition.Main);  // the raw group picks the symbol
  out << ' ' << util::safeText(condition.Main) << " ("
      << util::safeText(condition.Description) << ")\n";

  writeStyled(out, styled, "\U0001F321\uFE0F Temp: ");
  const weather::Main& main = record.Main;
  out << formatReal(main.Temp)
      << "\u00B0C (Feels like: " << formatReal(main.Feels_like)
      << "\u00B0C)\n(Min: " << formatReal(main.Temp_min)
      << "\u00B0C, Max: " << formatReal(main.Temp_max) << "\u00B0C)\n";

  writeStyled(out, styled, "\U0001F305Sunrise: ");
  out << clockTime(record.Sys.Sunrise) << '\t';
  writeStyled(out, styled, "\U0001F307Sunset: ");
  out << clockTime(record.Sys.Sunset) << '\n';
}

}  // namespace report
