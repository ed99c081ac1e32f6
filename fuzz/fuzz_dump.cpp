// The dump reader over arbitrary file bytes.
//
// Checks: nothing crashes or trips a sanitizer; a file that loads is restored into a store (or
// refused with the store's error), and that store saved and loaded again gives the same store, so
// writer and reader agree on everything the reader accepts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "fuzz_support.hpp"
#include "kestrin/common/error.hpp"
#include "kestrin/dump/graph_dump.hpp"
#include "kestrin/graph/property_graph.hpp"

using namespace kestrin;

namespace {

std::string work_folder;

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
    fuzz::fuzz_failure("scratch file", path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = fuzz::scratch_folder() + "/kestrin-fuzz-dump-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fuzz::fuzz_failure("scratch folder", pattern);
  work_folder = pattern;
  std::atexit([] {
    std::remove((work_folder + "/input.json").c_str());
    std::remove((work_folder + "/saved.json").c_str());
    rmdir(work_folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = work_folder + "/input.json";
  const std::string saved = work_folder + "/saved.json";
  write_file(input, data, size);

  PropertyGraph first;
  try {
    dump::restore_graph_dump(first, dump::load_graph_dump(input));
  } catch (const Error&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;  // a file that asks for more memory than there is
  }
  fuzz::check_store_consistency(first);

  PropertyGraph second;
  try {
    dump::save_graph_dump(first, "PropertyGraph", saved);
    dump::restore_graph_dump(second, dump::load_graph_dump(saved));
  } catch (const Error& error) {
    fuzz::fuzz_failure("a loaded graph does not save and load again", error.what());
  }
  const std::string before = fuzz::snapshot(first);
  const std::string after = fuzz::snapshot(second);
  if (before != after)
    fuzz::fuzz_failure("save and load changed the graph", before + "----\n" + after);
  return 0;
}
