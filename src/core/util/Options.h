#pragma once
// The one way every program of the project reads its command line.
//
//   --name VALUE and --name=VALUE   an option with a value (a VALUE that
//                                   begins with -- only behind "=")
//   --name                          a flag (--name=VALUE is an error)
//   --name [WORD]                   an option whose value may be left out
//   -h, --help                      the usage on standard output, exit 0
//   --version                       the version on standard output, exit 0
//   --                              the end of the options: the rest are operands
//   -                               an operand (standard input or output)
//   anything else beginning with -  an unknown option, unless the program
//                                   passes it through (the window passes
//                                   Qt's own options, such as -style X)
//
// An error names the program and the option, in German, followed by a hint
// to --help; the exit status is then 2. A value is checked by the option's
// own converter, so that every program refuses the same things the same way.
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

class OptionParser {
 public:
  // Converts and stores a value; false with a German reason in Error.
  using TakeValue = std::function<bool(std::string_view Value, std::string& Error)>;

  // Synopsis: the usage lines after "Aufruf: " (one per line, without the
  // program's name); Description: the lines after the options (may be empty).
  OptionParser(std::string Program, std::vector<std::string> Synopsis, std::string Description = {});

  void Flag(std::string Name, std::string Help, bool& Target);
  void Value(std::string Name, std::string ValueName, std::string Help, TakeValue Take);
  // An option whose value may be left out: "--name", "--name=VALUE", or
  // "--name WORD" where WORD is one of Words (any other next word is not
  // taken). Without a value, Take is called with the empty string.
  void OptionalValue(std::string Name, std::string ValueName, std::string Help, std::vector<std::string> Words,
                     TakeValue Take);
  // A value stored as it is; an empty value is refused.
  void Text(std::string Name, std::string ValueName, std::string Help, std::string& Target);
  // Operands (words that are no option): at most Max of them.
  void Operands(std::string ValueName, size_t Max, std::vector<std::string>& Target);
  // A single-dash option handed on unchanged (with its value, as the next
  // word or behind "=", when TakesValue), for a library that reads its own.
  void PassThrough(std::string Name, bool TakesValue);

  struct Outcome {
    bool Run = false;  // false: the program ends now with Status
    int Status = 0;    // 0 after --help or --version, 2 after an error
    std::string Out;   // what goes to standard output
    std::string Err;   // what goes to standard error
  };
  // Args without the program's name.
  Outcome Parse(const std::vector<std::string>& Args);
  // Parses argv (from argv[1]) and prints Out and Err; false when the program
  // is to end now, with ExitStatus set.
  bool Parse(int argc, const char* const* argv, int& ExitStatus);

  bool Given(std::string_view Name) const;
  // A usage error found after Parse (a missing operand, options that do not
  // go together): printed as Parse prints its own; returns the exit status 2.
  int UsageError(const std::string& Message) const;
  // The passed-through words, in order, for the library that reads them.
  const std::vector<std::string>& PassedThrough() const { return FPassedThrough; }
  std::string HelpText() const;
  const std::string& Program() const { return FProgram; }

 private:
  struct Option {
    std::string Name;
    std::string ValueName;  // empty for a flag
    std::string Help;
    TakeValue Take;
    bool* FlagTarget = nullptr;
    bool Optional = false;           // the value may be left out
    std::vector<std::string> Words;  // the words taken as its value from the next argument
  };
  const Option* Find(std::string_view Name) const;
  std::string Error(const std::string& Message) const;

  std::string FProgram;
  std::vector<std::string> FSynopsis;
  std::string FDescription;
  std::vector<Option> FOptions;
  std::vector<std::pair<std::string, bool>> FPassThrough;
  std::vector<std::string>* FOperands = nullptr;
  std::string FOperandName;
  size_t FMaxOperands = 0;
  std::vector<std::string> FGiven;
  std::vector<std::string> FPassedThrough;
};

// Converters shared by the programs.
// A plain decimal number ("2", "0.5") from Min to Max; no sign, exponent,
// hexadecimal, infinity or NaN.
bool ParseDecimal(std::string_view Text, double Min, double Max, double& Out, std::string& Error);
// A replay speed: a plain decimal number ("0", "2", "0.5") from 0 to 1000000;
// no sign, exponent, hexadecimal, infinity or NaN.
bool ParseSpeed(std::string_view Text, double& Out, std::string& Error);
// A whole decimal number from Min to Max.
bool ParseUnsigned(std::string_view Text, unsigned long long Min, unsigned long long Max, unsigned long long& Out,
                   std::string& Error);

// "NAME VERSION" with the project's one version number, and the git
// description of the checkout it was built from where there was one.
std::string VersionLine(std::string_view Program);

}  // namespace velmar
