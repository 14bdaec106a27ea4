/*
 * Parses command lines against options registered beforehand, builds the German help and error
 * texts, and checks numbers for option values. A program first registers flags, values, operands
 * and pass-through names, then calls Parse, which walks the words once from left to right and
 * stores each result at once through the registered pointer or callback. An error therefore leaves
 * the effects of earlier words in place. Registered targets must outlive parsing. The outcome says
 * whether to run, and otherwise carries the exit status and the text to print.
 */
#include "util/Options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/Version.h"

namespace velmar {

namespace {

constexpr std::string_view HelpName = "--help";
constexpr std::string_view VersionName = "--version";

// Puts Text between guillemets that point inwards, so an empty value still shows in a message, as
// »«.
std::string Quoted(std::string_view Text) { return "\u00bb" + std::string(Text) + "\u00ab"; }

}  // namespace

OptionParser::OptionParser(std::string Program, std::vector<std::string> Synopsis, std::string Description)
    : FProgram(std::move(Program)), FSynopsis(std::move(Synopsis)), FDescription(std::move(Description)) {}

// The non-null target pointer is what marks an option as a flag in Parse. Parse only ever sets it
// to true, so the caller's initial value stands when the flag is absent.
void OptionParser::Flag(std::string Name, std::string Help, bool& Target) {
  FOptions.push_back({std::move(Name), {}, std::move(Help), {}, &Target, false, {}});
}

void OptionParser::Value(std::string Name, std::string ValueName, std::string Help, TakeValue Take) {
  FOptions.push_back({std::move(Name), std::move(ValueName), std::move(Help), std::move(Take), nullptr, false, {}});
}

// Words lists the values that may follow as a separate word. Any other value has to be attached
// with "=", and without a value Take receives an empty string.
void OptionParser::OptionalValue(std::string Name, std::string ValueName, std::string Help,
                                 std::vector<std::string> Words, TakeValue Take) {
  Option O{std::move(Name), std::move(ValueName), std::move(Help), std::move(Take), nullptr, true, {}};
  O.Optional = true;
  O.Words = std::move(Words);
  FOptions.push_back(std::move(O));
}

void OptionParser::Text(std::string Name, std::string ValueName, std::string Help, std::string& Target) {
  std::string* Into = &Target;
  // The callback runs later, during Parse, and writes through the stored pointer. Its error text
  // is only the tail of a message: Parse puts the option name and the quoted value in front.
  Value(std::move(Name), std::move(ValueName), std::move(Help), [Into](std::string_view V, std::string& Error) {
    if (V.empty()) {
      Error = "braucht einen Wert, der nicht leer ist";
      return false;
    }
    Into->assign(V);
    return true;
  });
}

// There is one operand list, so a second call replaces the first. Max is compared with the size of
// Target, which means entries already in it count towards the limit.
void OptionParser::Operands(std::string ValueName, size_t Max, std::vector<std::string>& Target) {
  FOperandName = std::move(ValueName);
  FMaxOperands = Max;
  FOperands = &Target;
}

// Name includes its single dash, because Parse compares it with the word up to any "=". These
// options get no row in the help.
void OptionParser::PassThrough(std::string Name, bool TakesValue) {
  FPassThrough.emplace_back(std::move(Name), TakesValue);
}

const OptionParser::Option* OptionParser::Find(std::string_view Name) const {
  for (const Option& O : FOptions) {
    if (O.Name == Name) return &O;
  }
  return nullptr;
}

// Knows the options whose value was accepted, under their full name with the dashes. Operands and
// passed-through options are not recorded here.
bool OptionParser::Given(std::string_view Name) const {
  return std::find(FGiven.begin(), FGiven.end(), Name) != FGiven.end();
}

std::string OptionParser::Error(const std::string& Message) const {
  return FProgram + ": " + Message + "\n" + FProgram + " --help zeigt die Optionen.\n";
}

// For errors a program finds itself, outside Parse. It prints the same two-line form and returns
// 2, the status Parse uses for its own errors.
int OptionParser::UsageError(const std::string& Message) const {
  const std::string Text = Error(Message);
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  return 2;
}

OptionParser::Outcome OptionParser::Parse(const std::vector<std::string>& Args) {
  Outcome Result;
  const auto Fail = [&](const std::string& Message) {
    Result.Run = false;
    Result.Status = 2;
    Result.Err = Error(Message);
    return Result;
  };
  bool OptionsEnded = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Word = Args[I];
    // A lone "-" is too short to be an option and counts as an operand. After "--" every word is
    // an operand, even a second "--".
    const bool IsOption = !OptionsEnded && Word.size() > 1 && Word[0] == '-';
    if (!IsOption) {
      if (FOperands == nullptr || FOperands->size() >= FMaxOperands) {
        return Fail(FOperands == nullptr || FMaxOperands == 0
                        ? "unerwartetes Argument " + Quoted(Word)
                        : "zu viele Argumente: " + Quoted(Word) + " (h\u00f6chstens " + std::to_string(FMaxOperands) +
                              " " + FOperandName + ")");
      }
      FOperands->push_back(Word);
      continue;
    }
    if (Word == "--") {
      OptionsEnded = true;
      continue;
    }
    if (Word[1] != '-') {
      // A single dash: -h, or an option passed through.
      if (Word == "-h") {
        Result.Run = false;
        Result.Status = 0;
        Result.Out = HelpText();
        return Result;
      }
      // Without "=" find gives npos and the name is the whole word.
      const std::string_view Name = std::string_view(Word).substr(0, Word.find('='));
      const auto Through =
          std::find_if(FPassThrough.begin(), FPassThrough.end(), [&](const auto& P) { return P.first == Name; });
      if (Through == FPassThrough.end()) return Fail("unbekannte Option " + Quoted(Word));
      FPassedThrough.push_back(Word);
      // Equal sizes mean that no "=" was attached, so the value is the next word. With a
      // value-taking "-x", both "-x=5" and "-x 5" work; the first is kept as one word, the second
      // as two.
      if (Through->second && Name.size() == Word.size()) {
        if (I + 1 >= Args.size()) return Fail(std::string(Name) + " braucht einen Wert");
        FPassedThrough.push_back(Args[++I]);
      }
      continue;
    }
    // Splits at the first "=" only, so "--a=b=c" gives the name "--a" and the value "b=c".
    const size_t Equals = Word.find('=');
    const std::string Name = Word.substr(0, Equals);
    const bool Inline = Equals != std::string::npos;
    // Help and version end the parse at once: later words are not looked at, while an error in an
    // earlier word has already been returned.
    if (Name == HelpName || Name == VersionName) {
      if (Inline) return Fail(Name + " nimmt keinen Wert");
      Result.Run = false;
      Result.Status = 0;
      Result.Out = Name == HelpName ? HelpText() : VersionLine(FProgram) + "\n";
      return Result;
    }
    const Option* O = Find(Name);
    if (O == nullptr) return Fail("unbekannte Option " + Quoted(Name));
    if (O->FlagTarget != nullptr) {
      if (Inline) return Fail(Name + " nimmt keinen Wert");
      *O->FlagTarget = true;
    } else {
      std::string Value;
      if (Inline) {
        Value = Word.substr(Equals + 1);
      } else if (O->Optional) {
        // The next word is taken only if it is one of Words. Otherwise it stays in place and is
        // parsed as an operand or option of its own.
        if (I + 1 < Args.size() && std::find(O->Words.begin(), O->Words.end(), Args[I + 1]) != O->Words.end())
          Value = Args[++I];
      } else {
        if (I + 1 >= Args.size()) return Fail(Name + " braucht einen Wert (" + O->ValueName + ")");
        // A forgotten value must not make the next option the value (a file
        // named "--trace"): such a value is given behind "=".
        if (Args[I + 1].rfind("--", 0) == 0)
          return Fail(Name + " braucht einen Wert (" + O->ValueName + "), nicht die Option " + Quoted(Args[I + 1]) +
                      " (ein Wert, der mit -- beginnt: " + Name + "=" + Args[I + 1] + ")");
        Value = Args[++I];
      }
      std::string Why;
      if (!O->Take(Value, Why)) return Fail(Name + " " + Quoted(Value) + ": " + Why);
    }
    // Reached only after success. A repeated option is processed again, so for a Text option the
    // last value stays.
    FGiven.push_back(Name);
  }
  Result.Run = true;
  Result.Status = 0;
  return Result;
}

// Skips argv[0] and writes ExitStatus only when it returns false.
bool OptionParser::Parse(int argc, const char* const* argv, int& ExitStatus) {
  std::vector<std::string> Args;
  for (int I = 1; I < argc; ++I) Args.emplace_back(argv[I]);
  const Outcome Result = Parse(Args);
  if (!Result.Out.empty()) std::fwrite(Result.Out.data(), 1, Result.Out.size(), stdout);
  if (!Result.Err.empty()) std::fwrite(Result.Err.data(), 1, Result.Err.size(), stderr);
  if (!Result.Run) {
    // The flush brings out write errors still hidden by buffering, such as a full disk, and turns
    // a status of 0 into 1. An error status is kept.
    if (std::fflush(stdout) != 0 && Result.Status == 0)
      ExitStatus = 1;
    else
      ExitStatus = Result.Status;
  }
  return Result.Run;
}

std::string OptionParser::HelpText() const {
  std::string Text;
  for (size_t I = 0; I < FSynopsis.size(); ++I) {
    // The blanks are as wide as "Aufruf: ", so the program names stand under each other.
    Text += I == 0 ? "Aufruf: " : "        ";
    Text += FProgram + (FSynopsis[I].empty() ? "" : " " + FSynopsis[I]) + "\n";
  }
  std::vector<std::pair<std::string, std::string>> Rows;
  for (const Option& O : FOptions)
    Rows.emplace_back(O.Name + (O.ValueName.empty() ? ""
                                : O.Optional        ? " [" + O.ValueName + "]"
                                                    : " " + O.ValueName),
                      O.Help);
  Rows.emplace_back("-h, --help", "diese Hilfe zeigen");
  Rows.emplace_back("--version", "die Version zeigen");
  size_t Width = 0;
  for (const auto& R : Rows) Width = std::max(Width, R.first.size());
  Text += "\nOptionen:\n";
  for (const auto& R : Rows) {
    // Help starts at column Width + 4: two blanks, the padded name, two more. With a Width of 10,
    // "--version" (9) is followed by three blanks.
    Text += "  " + R.first + std::string(Width - R.first.size() + 2, ' ');
    // Help texts may span lines; later lines are indented under the first.
    for (char C : R.second) {
      Text += C;
      if (C == '\n') Text += std::string(Width + 4, ' ');
    }
    Text += "\n";
  }
  if (!FDescription.empty()) Text += "\n" + FDescription + (FDescription.back() == '\n' ? "" : "\n");
  return Text;
}

namespace {

// A number for a message: plain digits, as short as it reads back exactly.
std::string PlainNumber(double Value) {
  char Text[64];
  // The fixed format keeps exponents out: 1e6 is written as 1000000.
  const auto Result = std::to_chars(Text, Text + sizeof Text, Value, std::chars_format::fixed);
  return std::string(Text, Result.ptr);
}

}  // namespace

bool ParseDecimal(std::string_view Text, double Min, double Max, double& Out, std::string& Error) {
  // Digits, optionally a point and more digits: nothing else.
  size_t I = 0;
  size_t Digits = 0;
  while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9') ++I, ++Digits;
  if (I < Text.size() && Text[I] == '.') {
    ++I;
    while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9') ++I, ++Digits;
  }
  const std::string Range = "von " + PlainNumber(Min) + " bis " + PlainNumber(Max);
  if (Digits == 0 || I != Text.size() || Text.size() > 32) {
    Error = "erwartet eine Zahl " + Range + " (Ziffern, h\u00f6chstens ein Punkt: 2 oder 0.5)";
    return false;
  }
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string Copy(Text);
  const double Value = std::strtod(Copy.c_str(), nullptr);
  if (!std::isfinite(Value) || Value < Min || Value > Max) {
    Error = "erwartet eine Zahl " + Range;
    return false;
  }
  Out = Value;
  return true;
}

bool ParseSpeed(std::string_view Text, double& Out, std::string& Error) {
  return ParseDecimal(Text, 0, 1e6, Out, Error);
}

// Accepts digits only, with leading zeros allowed; both bounds are inclusive and Out changes only
// on success.
bool ParseUnsigned(std::string_view Text, unsigned long long Min, unsigned long long Max, unsigned long long& Out,
                   std::string& Error) {
  unsigned long long Value = 0;
  bool Overflow = false;
  for (char C : Text) {
    if (C < '0' || C > '9') {
      Error = "erwartet eine ganze Zahl von " + std::to_string(Min) + " bis " + std::to_string(Max);
      return false;
    }
    const unsigned Digit = static_cast<unsigned>(C - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With 64 bits,
    // 1844674407370955161 may still take the digit 5, giving the largest value, but 6 sets
    // Overflow.
    if (Value > (~0ULL - Digit) / 10)
      Overflow = true;
    else
      Value = Value * 10 + Digit;
  }
  // Empty text leaves Value at 0, which would pass with a Min of 0, so it is tested on its own.
  if (Text.empty() || Overflow || Value < Min || Value > Max) {
    Error = "erwartet eine ganze Zahl von " + std::to_string(Min) + " bis " + std::to_string(Max);
    return false;
  }
  Out = Value;
  return true;
}

// The description in parentheses is added only when it is not empty, so no bare "()" appears.
std::string VersionLine(std::string_view Program) {
  std::string Line = std::string(Program) + " " + VelmarVersion;
  if (VelmarGitDescription[0] != '\0') Line += std::string(" (") + VelmarGitDescription + ")";
  return Line;
}

}  // namespace velmar
