// Number screening: the normalised form, the prefix strip, the counts that
// are errors and the refusal rules on their fixed positions.
#include "door_test.h"
#include "verifier/config.h"
#include "verifier/phone.h"

using PhoneTest = DoorTest;

TEST_F(PhoneTest, ScreeningWithTheLocalAreaCode416) {
  struct Case {
    const char* input;
    const char* result;
  };
  const Case cases[] = {
      {"(416) 736-1234", "416-736-1234"},
      {"736-1234", "416-736-1234"},
      {"1-905-736-1234", "905-736-1234"},
      {"010-736-1234", "416-736-1234"},
      {"11-736-1234", "416-736-1234"},
      {"416-112-3456", "416-112-3456"},  // an exchange beginning with 1 is allowed
      {"555-1234", "Illegal"},
      {"1-800-736-1234", "Illegal"},
      {"976-1234", "Illegal"},
      {"(976) 736-1234", "Illegal"},
      {"416-012-3456", "Illegal"},
      {"0114165551234", "Illegal"},
      {"736-12345", "Error"},
      {"911", "Error"},
      {"1111111", "Error"},
      {"", "Error"},
      {"Illegal", "Error"},
      {"Error", "Error"},
      {"+1 (905) 976.1234", "Illegal"},
      {"905-736-123", "Error"},         // 9 digits
      {"4167361234 5", "Error"},        // 11 digits
      {"900 736 1234", "Illegal"},
      {"1900a736b1234", "Illegal"},
      {"01019057361234", "905-736-1234"},
  };
  callback_config.local_area_code = "416";
  for (const Case& c : cases) EXPECT_EQ(screen_phone_number(c.input), c.result) << c.input;
}

TEST_F(PhoneTest, OtherLocalAreaCodesAreUsedAsTheyStand) {
  struct Case {
    std::string area_code;
    const char* input;
    std::string result;
  };
  std::string long_code(250, '4');
  const Case cases[] = {
      {"", "736-1234", "-736-1234"},
      {"800", "736-1234", "Illegal"},
      {"900", "(416) 736-1234", "416-736-1234"},  // ten digits ignore it
      {"976", "736-1234", "Illegal"},
      {" 416", "736-1234", " 416-736-1234"},
      // The rules keep their positions, so a code of another length shifts
      // the exchange past them or moves other characters under them.
      {" 416", "555-1234", " 416-555-1234"},
      {"41", "555-1234", "41-555-1234"},
      {"41", "099-1234", "Error"},  // 6 digits once the 0 is stripped
      {"4", "876-0234", "4-876-0234"},
      {"4", "860-1234", "Illegal"},  // character 5 is the exchange's last digit, 0
      {"1000", "736-1234", "Illegal"},
      {"9760", "736-1234", "Illegal"},
      {"4160", "736-1234", "4160-736-1234"},
      {long_code, "736-1234", long_code + "-736-"},  // cut to 255
  };
  for (const Case& c : cases) {
    callback_config.local_area_code = c.area_code;
    EXPECT_EQ(screen_phone_number(c.input), c.result) << "'" << c.area_code << "' " << c.input;
  }
}
