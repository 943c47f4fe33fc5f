// The exact fault texts of scenario files, with their places: the wording
// and columns users have always seen, and bytes such as NUL that only a
// file, not the C string of palvexsim_load_scenario, can carry.
#include "scenario.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FaultText {
    std::string text;
    const char *error;
};

class ScenarioText : public ::testing::TestWithParam<FaultText> {};

TEST_P(ScenarioText, NamesTheFaultWhereItIs) {
    simreader::Scenario scenario;
    scenario.finger = 5;
    std::string error;
    EXPECT_FALSE(
        simreader::ParseScenario(GetParam().text.data(), GetParam().text.size(), scenario, error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(scenario.finger, 1) << "the defaults stay";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ScenarioText,
    ::testing::Values(
        FaultText{std::string("{}\0x", 4),
                  "line 1, column 3: unexpected text after the end of the document"},
        FaultText{std::string("{\"a\": 1\0}", 9),
                  R"(line 1, column 8: expected ',' or '}' in an object)"},
        FaultText{std::string("{\"serial\": \"a\0\"}", 16),
                  "line 1, column 14: control character in a string"},
        FaultText{R"({"serial": "\u0000\x"})", "line 1, column 19: NUL character in a string"},
        FaultText{R"({"a\u0000": 1})", "line 1, column 10: NUL character in a string"},
        FaultText{R"({"serial": "\x"})", "line 1, column 15: unknown escape in a string"},
        FaultText{R"({"serial": "\ud800\u0041"})",
                  "line 1, column 25: high surrogate without its low half"},
        FaultText{R"({"serial": "\ud800x"})",
                  "line 1, column 19: high surrogate without its low half"},
        FaultText{R"({"serial": "\udc00"})", "line 1, column 19: lone low surrogate in a string"},
        FaultText{R"({"serial": "\u12x4"})",
                  R"(line 1, column 17: expected four hexadecimal digits after \u)"},
        FaultText{R"({"serial": "abc\)", "line 1, column 17: unterminated string"},
        FaultText{R"({"speed": 1e999})", "line 1, column 16: number out of range"},
        FaultText{R"({"speed": -})", "line 1, column 12: expected a value"},
        FaultText{R"({"speed": 1.})", "line 1, column 13: expected digits after '.'"},
        FaultText{R"({"speed": 1e+})", "line 1, column 14: expected digits in the exponent"},
        FaultText{R"({"finger": 01})", R"(line 1, column 13: expected ',' or '}' in an object)"},
        FaultText{R"({"finger" 1})", "line 1, column 11: expected ':' after a key"},
        FaultText{"[1,]", "line 1, column 4: expected a value"},
        FaultText{"{\n  \"finger\": tru\n}", "line 2, column 16: expected 'true'"},
        FaultText{"{\"seed\": 1,\r\n \"seed\": 2}", R"(line 2, column 2: duplicate key "seed")"},
        FaultText{R"({"capture": [{"msg": 1}, {"msg": 2, "delay": 600001}]})",
                  R"(line 1, column 46: "delay" must be an integer from 0 to 600000)"},
        FaultText{R"({"finger": 2} })",
                  "line 1, column 15: unexpected text after the end of the document"}));

} // namespace
