// Phone numbers formed as AAA-EEE-NNNN and screened against the patterns never
// dialled.

#include "verifier/phone.h"

#include <string>

#include "verifier/config.h"

namespace {

bool refused(const Text<255>& number) {
  return number.piece(2, 2) == "00"      // area codes N00 (800, 900, ...)
         || number.piece(5, 3) == "555"  // the 555 exchange
         || number.piece(5, 1) == "0"    // exchanges beginning with 0
         || number.piece(1, 3) == "976"  // area code 976
         || number.piece(5, 3) == "976"; // the 976 exchange
}

Text<255> formed(std::string_view area, std::string_view exchange, std::string_view line) {
  Text<255> number = area;
  number.append("-");
  number.append(exchange);
  number.append("-");
  number.append(line);
  return number;
}

}  // namespace

Text<255> screen_phone_number(std::string_view phone) {
  std::string digits;
  for (char c : phone)
    if (c >= '0' && c <= '9') digits.push_back(c);
  std::size_t first = digits.find_first_not_of("01");
  digits.erase(0, first == std::string::npos ? digits.size() : first);

  std::string_view d(digits);
  Text<255> number;
  if (d.size() == 7) number = formed(callback_config.local_area_code, d.substr(0, 3), d.substr(3, 4));
  else if (d.size() == 10) number = formed(d.substr(0, 3), d.substr(3, 3), d.substr(6, 4));
  else return "Error";
  return refused(number) ? Text<255>("Illegal") : number;
}
