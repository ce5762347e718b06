// A stand-in for libFuzzer where it cannot build our code: replays every file
// of the given corpus folders through LLVMFuzzerTestOneInput, then, with
// "-mutations=N", feeds N random mutations of each file (byte flips, inserted
// and deleted runs, truncations, splices with another file). Run under the
// address and undefined-behaviour sanitizers, a crash stops the program; the
// input is first written to "crash-<seed>" in the working directory.
//   fuzz_<target> [-mutations=N] [-seed=S] <folder>...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& rng) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    switch (pick(6)) {
      case 0:  // flip bits of one byte
        if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1 << pick(8));
        break;
      case 1:  // set a byte to an interesting value
        if (!input.empty()) {
          const char values[] = {0, 1, 0x7F, static_cast<char>(0x80), static_cast<char>(0xFF), '<', '>', '&', ';'};
          input[pick(input.size())] = values[pick(sizeof values)];
        }
        break;
      case 2: {  // insert a run of one byte
        std::string run_bytes(1 + pick(16), static_cast<char>(rng()));
        input.insert(pick(input.size() + 1), run_bytes);
        break;
      }
      case 3:  // delete a run
        if (!input.empty()) {
          size_t at = pick(input.size());
          input.erase(at, 1 + pick(std::min<size_t>(32, input.size() - at)));
        }
        break;
      case 4:  // truncate
        input.resize(pick(input.size() + 1));
        break;
      case 5: {  // splice in part of another corpus file
        const std::string& other = corpus[pick(corpus.size())];
        if (!other.empty()) {
          size_t from = pick(other.size());
          input.insert(pick(input.size() + 1), other.substr(from, 1 + pick(other.size() - from)));
        }
        break;
      }
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mutations = 0;
  uint64_t seed = 1;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("-mutations=")) {
      mutations = std::stoull(arg.substr(11));
    } else if (arg.starts_with("-seed=")) {
      seed = std::stoull(arg.substr(6));
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) corpus.push_back(read_file(entry.path()));
    } else {
      corpus.push_back(read_file(arg));
    }
  }
  for (const std::string& input : corpus) run(input);
  std::mt19937_64 rng(seed);
  for (uint64_t m = 0; m < mutations; ++m) {
    for (size_t i = 0; i < corpus.size(); ++i) {
      uint64_t case_seed = rng();
      std::mt19937_64 case_rng(case_seed);
      std::string input = mutate(corpus[i], corpus, case_rng);
      // Written before the run so that a crash leaves its input behind.
      if (mutations > 0) {
        std::ofstream("crash-" + std::to_string(seed), std::ios::binary) << input;
      }
      run(input);
    }
  }
  if (mutations > 0) std::filesystem::remove("crash-" + std::to_string(seed));
  std::printf("%zu inputs, %llu mutations each\n", corpus.size(), static_cast<unsigned long long>(mutations));
  return 0;
}
