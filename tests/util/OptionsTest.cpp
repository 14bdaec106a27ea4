/*
 * Pins down how the option parser reads a command line, which texts it refuses one with, and what
 * it stores. A Program ties one parser to its own fields; the table feeds each argument list to a
 * fresh Program and compares only the outcome, while the tests after it look at the stored values
 * and the help and version texts. The last two tests cover the bounded number parser and the
 * German texts for system errors.
 */
#include "util/Options.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "util/ErrnoText.h"

namespace velmar {
namespace {

// A program with every kind of option the programs use.
struct Program {
  // The parser writes into these fields and two of its callbacks capture this, so a Program has to
  // stay where it was built: in a copy they would still write to the first one.
  bool Quiet = false;
  std::string File;
  // Parsing cannot yield -1, since a negative speed is refused, so it marks a speed that was not
  // given.
  double Speed = -1;
  // Neither a listed word nor the empty text stored for a value left out, so a test can tell
  // whether the callback ran.
  std::string Format = "unset";
  std::vector<std::string> Operands;
  OptionParser Parser{"prog", {"[--replay DATEI] [DATEI]"}, "Beschreibung."};
  Program() {
    Parser.Flag("--quiet", "keine Zeilen", Quiet);
    Parser.Text("--replay", "DATEI", "eine Aufzeichnung", File);
    Parser.Value("--speed", "X", "Tempo",
                 [this](std::string_view V, std::string& E) { return ParseSpeed(V, Speed, E); });
    // The word list decides whether the next argument is taken as the value. Text behind = reaches
    // the callback whatever it is, so the callback checks it again, and it has to accept the empty
    // text that stands for a value left out.
    Parser.OptionalValue("--fmt", "F", "Form", {"text", "json"}, [this](std::string_view V, std::string& E) {
      if (V != "" && V != "text" && V != "json") {
        E = "erwartet text oder json";
        return false;
      }
      Format = V;
      return true;
    });
    Parser.Operands("DATEI", 1, Operands);
    Parser.PassThrough("-style", true);
    Parser.PassThrough("-reverse", false);
  }
};

// Run is false both for a refused command line (Status 2) and for --help or --version (Status 0),
// so it takes both fields to tell the outcomes apart.
struct ParseCase {
  const char* Label;
  std::vector<std::string> Args;
  bool Run;
  int Status;
  const char* ErrContains;  // empty: no error text
};

class OptionParserCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionParserCases, Parse) {
  const ParseCase& C = GetParam();
  Program P;
  const OptionParser::Outcome R = P.Parser.Parse(C.Args);
  EXPECT_EQ(R.Run, C.Run);
  EXPECT_EQ(R.Status, C.Status);
  if (*C.ErrContains == '\0') {
    EXPECT_EQ(R.Err, "");
  } else {
    EXPECT_NE(R.Err.find(C.ErrContains), std::string::npos) << R.Err;
    EXPECT_NE(R.Err.find("prog --help zeigt die Optionen."), std::string::npos) << R.Err;
  }
}

// A word starting with two dashes is not taken as the value of the option before it: --replay
// --quiet is refused, while --replay=--quiet and a single dash, as in -x.pcap, get through.
const ParseCase Cases[] = {
    {"nothing", {}, true, 0, ""},
    {"value as next word", {"--replay", "a.pcap"}, true, 0, ""},
    {"value behind =", {"--replay=a.pcap"}, true, 0, ""},
    {"flag", {"--quiet"}, true, 0, ""},
    {"flag with a value", {"--quiet=1"}, false, 2, "--quiet nimmt keinen Wert"},
    {"missing value", {"--replay"}, false, 2, "--replay braucht einen Wert (DATEI)"},
    {"empty value", {"--replay="}, false, 2, "nicht leer"},
    {"next option as the value",
     {"--replay", "--quiet"},
     false,
     2,
     "--replay braucht einen Wert (DATEI), nicht die Option"},
    {"next --help as the value", {"--replay", "--help"}, false, 2, "--replay=--help"},
    {"value with -- behind =", {"--replay=--quiet"}, true, 0, ""},
    {"value with a single dash", {"--replay", "-x.pcap"}, true, 0, ""},
    {"value - (standard input)", {"--replay", "-"}, true, 0, ""},
    {"unknown long option", {"--frobnicate"}, false, 2, "unbekannte Option \u00bb--frobnicate\u00ab"},
    {"unknown option with a value", {"--frob=1"}, false, 2, "unbekannte Option \u00bb--frob\u00ab"},
    {"unknown single dash", {"-x"}, false, 2, "unbekannte Option \u00bb-x\u00ab"},
    {"help", {"--help"}, false, 0, ""},
    {"help short", {"-h"}, false, 0, ""},
    {"help stops at once", {"--help", "--frobnicate"}, false, 0, ""},
    {"version", {"--version"}, false, 0, ""},
    {"one operand", {"a.pcap"}, true, 0, ""},
    {"dash is an operand", {"-"}, true, 0, ""},
    {"too many operands", {"a", "b"}, false, 2, "zu viele Argumente"},
    {"double dash ends options", {"--", "--help"}, true, 0, ""},
    {"passed through with value", {"-style", "fusion", "--quiet"}, true, 0, ""},
    {"passed through with =", {"-style=fusion"}, true, 0, ""},
    {"passed through flag", {"-reverse"}, true, 0, ""},
    {"passed through missing value", {"-style"}, false, 2, "-style braucht einen Wert"},
    {"speed plain", {"--speed", "0.5"}, true, 0, ""},
    {"speed zero", {"--speed", "0"}, true, 0, ""},
    {"speed exponent", {"--speed", "1e308"}, false, 2, "erwartet eine Zahl"},
    {"speed infinity", {"--speed", "inf"}, false, 2, "erwartet eine Zahl"},
    {"speed hexadecimal", {"--speed", "0x10"}, false, 2, "erwartet eine Zahl"},
    {"speed negative", {"--speed", "-1"}, false, 2, "erwartet eine Zahl"},
    {"speed too large", {"--speed", "2000000"}, false, 2, "von 0 bis 1000000"},
    {"speed lone point", {"--speed", "."}, false, 2, "erwartet eine Zahl"},
    {"optional value left out", {"--fmt"}, true, 0, ""},
    {"optional value as next word", {"--fmt", "json"}, true, 0, ""},
    {"optional value behind =", {"--fmt=text"}, true, 0, ""},
    {"optional value refused", {"--fmt=xml"}, false, 2, "--fmt \u00bbxml\u00ab: erwartet text oder json"},
};

// GoogleTest needs parameter names that are unique and free of blanks and punctuation, so two
// labels must still differ once those characters are underscores: "value behind =" becomes
// value_behind__.
INSTANTIATE_TEST_SUITE_P(Table, OptionParserCases, ::testing::ValuesIn(Cases), [](const auto& Info) {
  std::string Name;
  for (const char* C = Info.param.Label; *C; ++C) Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
  return Name;
});

TEST(OptionParser, StoresWhatItParsed) {
  Program P;
  const auto R = P.Parser.Parse({"--speed=2", "-style", "fusion", "--replay", "x y.pcap", "-reverse", "--", "-"});
  ASSERT_TRUE(R.Run) << R.Err;
  EXPECT_EQ(P.Speed, 2.0);
  EXPECT_EQ(P.File, "x y.pcap");
  EXPECT_EQ(P.Operands, std::vector<std::string>{"-"});
  EXPECT_EQ(P.Parser.PassedThrough(), (std::vector<std::string>{"-style", "fusion", "-reverse"}));
  EXPECT_TRUE(P.Parser.Given("--speed"));
  EXPECT_FALSE(P.Parser.Given("--quiet"));
}

TEST(OptionParser, OptionalValueTakesOnlyItsWordsFromTheNextArgument) {
  Program P;
  ASSERT_TRUE(P.Parser.Parse({"--fmt", "json"}).Run);
  EXPECT_EQ(P.Format, "json");
  EXPECT_TRUE(P.Operands.empty());
  Program Q;
  // a.pcap is not one of the listed words, so it stays an operand and the callback gets the empty
  // text, which replaces "unset".
  ASSERT_TRUE(Q.Parser.Parse({"--fmt", "a.pcap"}).Run);
  EXPECT_EQ(Q.Format, "");  // left out: the next word is an operand
  EXPECT_EQ(Q.Operands, std::vector<std::string>{"a.pcap"});
  EXPECT_NE(Q.Parser.HelpText().find("--fmt [F]"), std::string::npos);
}

TEST(OptionParser, HelpAndVersionTexts) {
  Program P;
  const auto Help = P.Parser.Parse({"--help"});
  // With position 0, rfind can match only at the start, so this asks whether the text begins with
  // the usage line.
  EXPECT_EQ(Help.Out.rfind("Aufruf: prog [--replay DATEI] [DATEI]\n", 0), 0u) << Help.Out;
  EXPECT_NE(Help.Out.find("  --replay DATEI  eine Aufzeichnung\n"), std::string::npos) << Help.Out;
  // The descriptions line up: "--replay DATEI" has 14 characters and two blanks behind it,
  // "--version" has 9 and gets seven.
  EXPECT_NE(Help.Out.find("  --version       die Version zeigen\n"), std::string::npos) << Help.Out;
  EXPECT_NE(Help.Out.find("\nBeschreibung.\n"), std::string::npos) << Help.Out;
  Program Q;
  const auto Version = Q.Parser.Parse({"--version"});
  EXPECT_EQ(Version.Out.rfind("prog 1.", 0), 0u) << Version.Out;
  EXPECT_EQ(Version.Out.back(), '\n');
}

TEST(ParseUnsigned, RangeAndDigitsOnly) {
  unsigned long long V = 7;
  std::string E;
  EXPECT_TRUE(ParseUnsigned("65535", 1, 65535, V, E));
  EXPECT_EQ(V, 65535u);
  // 0 and 65536 lie just outside the range, and the last number does not fit into 64 bits, so
  // overflow has to be refused rather than wrapped.
  for (const char* Bad : {"0", "65536", "", "+1", "1.0", " 1", "99999999999999999999999"}) {
    EXPECT_FALSE(ParseUnsigned(Bad, 1, 65535, V, E)) << Bad;
  }
  // A refused text leaves the output as it was, here the value of the one successful call.
  EXPECT_EQ(V, 65535u);
}

TEST(ErrnoText, GermanForCommonErrorsAndANumberOtherwise) {
  EXPECT_EQ(ErrnoText(ENOENT), "Datei oder Ordner nicht vorhanden");
  EXPECT_EQ(ErrnoText(ENOSPC), "kein Platz mehr auf dem Datentr\u00e4ger");
  EXPECT_EQ(ErrnoText(EROFS), "das Dateisystem ist nur lesbar");
  EXPECT_EQ(ErrnoText(4711), "Systemfehler 4711");
}

}  // namespace
}  // namespace velmar
