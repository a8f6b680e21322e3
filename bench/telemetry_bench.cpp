// Checksums against zlib on 100 MB, the PNG encode of a 7680 x 4320 window
// against a plain write of the same number of bytes to the same directory,
// and the encode's peak memory next to its pixel buffer.
//   FLAPSCAN_BENCH_DIR: where the files go (default: the temporary directory).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "telemetry/png.h"

namespace {

constexpr size_t ChecksumBytes = 100u * 1000 * 1000;
constexpr uint32_t Width = 7680, Height = 4320;

// 100 MB of noise, also the pixels of the big image (which needs 99.5 MB).
const std::vector<uint8_t>& noise() {
    static_assert(ChecksumBytes >= size_t(Width) * Height * 3);
    static std::vector<uint8_t>* data = nullptr;
    if (!data) {
        data = new std::vector<uint8_t>(ChecksumBytes);
        uint32_t x = 2463534242u;
        for (auto& b : *data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = uint8_t(x);
        }
    }
    return *data;
}

std::string benchDir() {
    const char* dir = std::getenv("FLAPSCAN_BENCH_DIR");
    return dir && *dir ? dir : std::filesystem::temp_directory_path().string();
}

size_t pngFileBytes() { return size_t(zlibStoredLength(rawImageLength(Width, Height))) + 57; }

void BM_Crc32Ours(benchmark::State& state) {
    const auto& data = noise();
    for (auto _ : state) benchmark::DoNotOptimize(crc32Update(0, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Crc32Zlib(benchmark::State& state) {
    const auto& data = noise();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Adler32Ours(benchmark::State& state) {
    const auto& data = noise();
    for (auto _ : state) benchmark::DoNotOptimize(adler32Update(1, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_Adler32Zlib(benchmark::State& state) {
    const auto& data = noise();
    for (auto _ : state) benchmark::DoNotOptimize(adler32_z(1, data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void BM_WritePng7680x4320(benchmark::State& state) {
    const auto& rgb = noise();
    std::string path = benchDir() + "/flapscan-bench.png";
    for (auto _ : state) {
        std::string error;
        if (!writePng(path, Width, Height, rgb.data(), error)) state.SkipWithError(error.c_str());
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pngFileBytes()));
}

// The baseline: the same number of bytes, already in memory, in one write.
void BM_PlainWriteSameBytes(benchmark::State& state) {
    std::vector<uint8_t> file(pngFileBytes(), 0x5A);
    std::string path = benchDir() + "/flapscan-bench.raw";
    for (auto _ : state) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        size_t done = 0;
        while (fd >= 0 && done < file.size()) {
            ssize_t k = write(fd, file.data() + done, file.size() - done);
            if (k <= 0) break;
            done += size_t(k);
        }
        if (fd < 0 || close(fd) != 0 || done != file.size()) state.SkipWithError("plain write failed");
        state.PauseTiming();
        unlink(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// Runs in a fresh process (this program re-run with --encode-peak) so that
// nothing else has raised the high-water mark: prints the pixel bytes and the
// resident-set growth of the encode, both in KiB, then the growth of an
// in-memory encode and the file size for comparison.
int encodePeakChild() {
    std::vector<uint8_t> rgb(size_t(Width) * Height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 131 + (i >> 9));
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    std::string error, path = benchDir() + "/flapscan-peak.png";
    bool ok = writePng(path, Width, Height, rgb.data(), error);
    getrusage(RUSAGE_SELF, &after);
    unlink(path.c_str());
    // For scale: the same file built in memory raises the mark by its size.
    rusage inMemory{};
    size_t fileBytes = encodePngToMemory(Width, Height, rgb.data()).size();
    getrusage(RUSAGE_SELF, &inMemory);
    std::printf("%zu %ld %ld %zu\n", rgb.size() / 1024, after.ru_maxrss - before.ru_maxrss,
                inMemory.ru_maxrss - after.ru_maxrss, fileBytes);
    return ok ? 0 : 1;
}

void BM_EncodePeakMemory(benchmark::State& state) {
    for (auto _ : state) {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::FILE* child = popen(("'" + self + "' --encode-peak").c_str(), "r");
        long pixelsKb = 0, extraKb = -1, inMemoryKb = -1, fileBytes = 0;
        if (!child ||
            std::fscanf(child, "%ld %ld %ld %ld", &pixelsKb, &extraKb, &inMemoryKb, &fileBytes) != 4 ||
            pclose(child) != 0) {
            state.SkipWithError("measuring child failed");
            return;
        }
        state.counters["pixels_MiB"] = double(pixelsKb) / 1024;
        state.counters["encode_extra_MiB"] = double(extraKb) / 1024;
        state.counters["peak_over_pixels"] = double(pixelsKb + extraKb) / double(pixelsKb);
        state.counters["in_memory_file_extra_MiB"] = double(inMemoryKb) / 1024;
    }
}

}  // namespace

BENCHMARK(BM_Crc32Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adler32Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Adler32Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePng7680x4320)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--encode-peak") == 0) return encodePeakChild();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
