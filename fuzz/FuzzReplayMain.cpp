// Runs a libFuzzer harness once over each saved input, for builds without libFuzzer (any
// compiler): the seed corpus and the inputs that once broke a reader stay ordinary tests.
//   <harness> <file or folder>...   (folders: every regular file, in name order)
// A harness that crashes or traps fails the run; so does a run that found no input.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {
// libFuzzer's own default cap on one input.
constexpr std::uintmax_t kMaxInputBytes = 1 << 20;

bool replay(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kMaxInputBytes) {
        std::fprintf(stderr, "%s: unreadable or larger than %ju bytes\n", path.c_str(), kMaxInputBytes);
        return false;
    }
    std::vector<uint8_t> bytes(size);
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        std::fprintf(stderr, "%s: read failed\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "replaying %s (%ju bytes)\n", path.c_str(), size);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    // Readers that log or keep settings write under a private home, never the real one.
    char home[] = "/tmp/fuzz-replay-XXXXXX";
    if (!mkdtemp(home)) return 2;
    setenv("HOME", home, 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) unsetenv(name);

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path argument(argv[i]);
        if (!std::filesystem::is_directory(argument)) {
            inputs.push_back(argument);
            continue;
        }
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(argument))
            if (entry.is_regular_file()) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    bool ok = !inputs.empty();
    for (const auto& input : inputs) ok = replay(input) && ok;
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return ok ? 0 : 1;
}
