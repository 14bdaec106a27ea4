// Replays a fuzz target's corpus without libFuzzer: every file named on the
// command line, or found (recursively) in a folder named there, is read into
// a heap buffer of exactly its size and handed to VelmarFuzzOne. Built with
// the sanitizers of the tree, this runs every input that ever crashed a
// target in the normal test suite.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"

namespace fs = std::filesystem;

namespace {

bool RunFile(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    std::fprintf(stderr, "replay: cannot open %s\n", Path.c_str());
    return false;
  }
  std::vector<char> Content((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Exactly the file's size: one octet more would hide a read past the end.
  std::unique_ptr<uint8_t[]> Buffer(new uint8_t[Content.size() == 0 ? 1 : Content.size()]);
  if (!Content.empty()) std::memcpy(Buffer.get(), Content.data(), Content.size());
  VelmarFuzzOne(Buffer.get(), Content.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER_OR_FILE...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> Files;
  for (int i = 1; i < argc; ++i) {
    const fs::path Arg = argv[i];
    std::error_code Ec;
    if (fs::is_directory(Arg, Ec)) {
      for (const auto& Entry : fs::recursive_directory_iterator(Arg, Ec))
        if (Entry.is_regular_file()) Files.push_back(Entry.path());
    } else if (fs::is_regular_file(Arg, Ec)) {
      Files.push_back(Arg);
    } else {
      std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argv[i]);
      return 2;
    }
  }
  if (Files.empty()) {
    std::fprintf(stderr, "replay: no inputs found\n");
    return 2;
  }
  std::sort(Files.begin(), Files.end());
  for (const auto& File : Files) {
    if (!RunFile(File)) return 1;
  }
  std::printf("replay: %zu inputs, no fault\n", Files.size());
  return 0;
}
