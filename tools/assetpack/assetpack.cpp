// Packs a folder of web files into a C++ source: every file compressed with
// brotli, a hash-and-displace table from path to file, and the CSP digests of
// the scripts. Optionally one more file (the shell's injected script) is stored
// as plain text behind an accessor of its own.
//
// assetpack --dist DIR --out FILE --namespace NS --function NAME
//           [--include HEADER] [--ipc FILE --ipc-function NAME]

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "context/phf.hpp"

namespace fs = std::filesystem;
using corvane::context::DisplacementPair;
using corvane::context::phf_displace;
using corvane::context::phf_hash;
using corvane::context::PhfHashes;

namespace {

struct Options {
  fs::path dist;
  fs::path out;
  std::string ns;
  std::string function;
  std::string include;
  std::optional<fs::path> ipc;
  std::string ipc_function;
};

struct Asset {
  std::string key;
  std::string bytes;
  std::string compressed;
};

struct Phf {
  std::uint64_t seed = 0;
  std::vector<DisplacementPair> displacements;
  std::vector<std::size_t> order;  // row -> index into the key list
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "assetpack: %s\n", message.c_str());
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string csp_sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) fail("SHA-256 failed");
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest, static_cast<int>(length));
  encoded.resize(static_cast<std::size_t>(written));
  return "'sha256-" + encoded + "'";
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::optional<Phf> try_seed(const std::vector<std::string>& keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  constexpr std::size_t LAMBDA = 5;
  const std::size_t bucket_count = (n + LAMBDA - 1) / LAMBDA;
  std::vector<PhfHashes> hashes;
  for (const auto& key : keys) hashes.push_back(phf_hash(key, seed));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> bucket_order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) bucket_order[b] = b;
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Phf phf{seed, std::vector<DisplacementPair>(bucket_count, DisplacementPair{0, 0}), {}};
  std::vector<std::optional<std::size_t>> rows(n);
  const auto rows_u32 = static_cast<std::uint32_t>(n);
  for (std::size_t b : bucket_order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < rows_u32 && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < rows_u32 && !placed; ++d2) {
        std::vector<std::uint32_t> slots;
        bool ok = true;
        for (std::size_t i : bucket) {
          const std::uint32_t slot = phf_displace(hashes[i], {d1, d2}, rows_u32);
          if (rows[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            ok = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < bucket.size(); ++k) rows[slots[k]] = bucket[k];
        phf.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  for (const auto& row : rows) phf.order.push_back(*row);
  return phf;
}

// Seeds are drawn from a fixed sequence so the same files always give the same source.
Phf build_phf(const std::vector<std::string>& keys) {
  if (keys.empty()) return Phf{};
  std::uint64_t state = 0x636f7276616e6501ULL;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (auto phf = try_seed(keys, splitmix64(state))) return *phf;
  }
  fail("no perfect hash found for the asset keys");
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void byte_array(std::ostringstream& out, const std::string& name, const std::string& bytes, const char* type,
                bool terminate) {
  out << "constexpr " << type << " " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 20 == 0) out << "\n   ";
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, " 0x%02x,", static_cast<unsigned char>(bytes[i]));
    out << buffer;
  }
  if (terminate) out << " 0x00,";
  if (bytes.empty() && !terminate) out << " 0x00";
  out << "\n};\n";
}

std::string generate(const Options& options, const std::vector<Asset>& assets, const Phf& phf,
                     const std::vector<std::string>& script_digests, const std::optional<std::string>& ipc) {
  std::ostringstream out;
  out << "// Generated by assetpack; do not edit.\n\n";
  out << "#include <cstdint>\n#include <string_view>\n\n#include \"context/asset_set.hpp\"\n";
  if (!options.include.empty()) out << "#include \"" << options.include << "\"\n";
  out << "\nnamespace " << options.ns << " {\n\n";
  out << "const ::corvane::context::AssetTables& " << options.function << "();\n";
  if (ipc) out << "std::string_view " << options.ipc_function << "();\n";
  out << "\nnamespace {\n\nusing namespace ::corvane::context;\n\n";

  for (std::size_t i = 0; i < assets.size(); ++i) {
    // Quoted, so that no file name can end the comment's line with a backslash.
    out << "// " << c_string(assets[i].key) << ": " << assets[i].bytes.size() << " bytes, " << assets[i].compressed.size()
        << " compressed\n";
    byte_array(out, "k_data_" + std::to_string(i), assets[i].compressed, "std::uint8_t", false);
  }

  out << "\nconstexpr DisplacementPair k_displacements[] = {";
  for (const auto& d : phf.displacements) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
  if (phf.displacements.empty()) out << "{0u, 0u}";
  out << "};\n";

  out << "constexpr AssetEntry k_entries[] = {\n";
  for (std::size_t row : phf.order) {
    out << "    {" << c_string(assets[row].key) << ", {k_data_" << row << ", sizeof k_data_" << row << "}},\n";
  }
  if (phf.order.empty()) out << "    {\"\", {}},\n";
  out << "};\n";

  out << "constexpr CspSourceHash k_global_hashes[] = {\n";
  for (const auto& digest : script_digests) out << "    {CspSourceHash::Kind::Script, " << c_string(digest) << "},\n";
  if (script_digests.empty()) out << "    {CspSourceHash::Kind::Script, \"\"},\n";
  out << "};\n\n";

  const std::size_t pairs = phf.displacements.size();
  const std::size_t rows = phf.order.size();
  out << "constexpr AssetTables k_tables{\n"
      << "    {std::span<const DisplacementPair>(k_displacements, " << pairs << "), std::span<const AssetEntry>(k_entries, "
      << rows << "), " << phf.seed << "ull},\n"
      << "    std::span<const CspSourceHash>(k_global_hashes, " << script_digests.size() << "),\n"
      << "    {{}, {}, 0},\n};\n\n";

  if (ipc) byte_array(out, "k_ipc_script", *ipc, "char", true);
  out << "\n}  // namespace\n\n";
  out << "const ::corvane::context::AssetTables& " << options.function << "() { return k_tables; }\n";
  if (ipc) {
    out << "std::string_view " << options.ipc_function << "() { return {k_ipc_script, sizeof k_ipc_script - 1}; }\n";
  }
  out << "\n}  // namespace " << options.ns << "\n";
  return out.str();
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--dist") options.dist = value();
    else if (arg == "--out") options.out = value();
    else if (arg == "--namespace") options.ns = value();
    else if (arg == "--function") options.function = value();
    else if (arg == "--include") options.include = value();
    else if (arg == "--ipc") options.ipc = fs::path(value());
    else if (arg == "--ipc-function") options.ipc_function = value();
    else fail("unknown argument " + arg);
  }
  if (options.dist.empty() || options.out.empty() || options.ns.empty() || options.function.empty()) {
    fail("usage: assetpack --dist DIR --out FILE --namespace NS --function NAME [--include HEADER] "
         "[--ipc FILE --ipc-function NAME]");
  }
  if (options.ipc && options.ipc_function.empty()) fail("--ipc needs --ipc-function");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);

  std::vector<Asset> assets;
  std::error_code ec;
  if (!fs::is_directory(options.dist, ec)) fail("no such folder: " + options.dist.string());
  for (auto it = fs::recursive_directory_iterator(options.dist); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), options.dist).generic_string();
    assets.push_back(Asset{"/" + relative, read_file(it->path()), {}});
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  std::vector<std::string> keys;
  std::vector<std::string> script_digests;
  for (Asset& asset : assets) {
    asset.compressed = compress(asset.bytes);
    keys.push_back(asset.key);
    if (asset.key.ends_with(".js")) script_digests.push_back(csp_sha256(asset.bytes));
  }

  std::optional<std::string> ipc;
  if (options.ipc) {
    if (!fs::is_regular_file(*options.ipc, ec)) fail("no such file: " + options.ipc->string());
    ipc = read_file(*options.ipc);
  }

  const std::string source = generate(options, assets, build_phf(keys), script_digests, ipc);

  // Leave an unchanged output alone so nothing that depends on it is rebuilt.
  if (fs::exists(options.out) && read_file(options.out) == source) return 0;
  fs::create_directories(options.out.parent_path());
  const fs::path temporary = options.out.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    if (!out.flush()) fail("cannot write " + temporary.string());
  }
  fs::rename(temporary, options.out);
  return 0;
}
