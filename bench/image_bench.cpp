// Picture decoding against its peers on the same files in the same run:
//  - DecodeJpeg of a 4000 x 3000 photo against a bare libjpeg loop (the same
//    library, decoding into one reused buffer), so the wrapper's cost shows;
//  - DecodeJpeg, PCX to bitmap (8 bits, 4000 x 3000) and DecodeGif against
//    Pillow's Image.open().load() of the same file, timed inside one Python
//    process per case (its start is not counted) and reported as manual time;
//  - DecodeGif against giflib's own DGifSlurp, to tell the library's share.
// The files are made once per run by Pillow from one synthetic photo
// (gradients under noise, softened), in a private temporary folder.
// Run pinned: taskset -c 7 cvd_bench_image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>

#include "platform/image/bmp.h"
#include "platform/image/gif.h"
#include "platform/image/jpeg.h"
#include "platform/image/pcx.h"

namespace {

using namespace cvd::image;

const char* kMakeFiles = R"(
import sys
from PIL import Image, ImageFilter
w, h = 4000, 3000
r = Image.linear_gradient('L').resize((w, h))
g = Image.effect_noise((w, h), 48)
b = Image.linear_gradient('L').rotate(90).resize((w, h))
photo = Image.merge('RGB', (r, g, b)).filter(ImageFilter.GaussianBlur(1.5))
d = sys.argv[1]
photo.save(d + '/photo.jpg', quality=90)
p = photo.quantize(256)
p.save(d + '/photo.pcx')
p.save(d + '/photo.gif')
)";

const char* kTimePillow = R"(
import sys, time
from PIL import Image
path, n = sys.argv[1], int(sys.argv[2])
best = []
for _ in range(n):
    t = time.perf_counter()
    im = Image.open(path)
    im.load()
    best.append(time.perf_counter() - t)
print(min(best))
)";

std::string& Folder() {
  static std::string folder = [] {
    std::string dir = (std::filesystem::temp_directory_path() / ("cvd-image-bench-" + std::to_string(getpid())))
                          .string();
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/make.py";
    std::ofstream(script) << kMakeFiles;
    if (std::system(("/usr/bin/python3 " + script + " " + dir).c_str()) != 0) {
      std::fprintf(stderr, "Pillow (python3-pil) could not write the files\n");
      std::exit(1);
    }
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return dir;
  }();
  return folder;
}

std::vector<uint8_t> FileBytes(const std::string& name) {
  std::ifstream in(Folder() + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Pillow's best time of Runs loads of the file, in seconds.
double PillowSeconds(const std::string& name, int runs) {
  const std::string script = Folder() + "/time.py";
  std::ofstream(script) << kTimePillow;
  const std::string command = "/usr/bin/python3 " + script + " " + Folder() + "/" + name + " " + std::to_string(runs);
  FILE* pipe = ::popen(command.c_str(), "r");
  double seconds = 0;
  if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  if (pipe) ::pclose(pipe);
  return seconds;
}

void Pillow(benchmark::State& state, const char* name) {
  for (auto _ : state) state.SetIterationTime(PillowSeconds(name, 5));
}

void BM_DecodeJpeg(benchmark::State& state) {
  const auto bytes = FileBytes("photo.jpg");
  TRaster raster;
  for (auto _ : state) {
    if (DecodeJpeg(bytes, raster) != TImageStatus::Ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(raster.Pixels.data());
  }
}

struct TBareErrors {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
};

// The same decode with nothing of ours: libjpeg into one RGBA buffer of the
// whole picture, reused by every iteration as DecodeJpeg reuses its raster.
void BM_BareLibjpeg(benchmark::State& state) {
  const auto bytes = FileBytes("photo.jpg");
  std::vector<uint8_t> pixels(size_t{4000} * 3000 * 4);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    TBareErrors errors;
    cinfo.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TBareErrors*>(c->err)->Jump, 1); };
    if (setjmp(errors.Jump) != 0) {
      jpeg_destroy_decompress(&cinfo);
      state.SkipWithError("decode failed");
      break;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW p = pixels.data() + size_t{cinfo.output_scanline} * cinfo.output_width * 4;
      jpeg_read_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void BM_PcxToBmp(benchmark::State& state) {
  const auto bytes = FileBytes("photo.pcx");
  std::vector<uint8_t> bmp;
  for (auto _ : state) {
    if (TPCXBitmap::ToBmp(bytes, bmp) != TImageStatus::Ok) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(bmp.data());
  }
}

void BM_PcxToRaster(benchmark::State& state) {
  const auto bytes = FileBytes("photo.pcx");
  std::vector<uint8_t> bmp;
  TRaster raster;
  for (auto _ : state) {
    TPCXBitmap::ToBmp(bytes, bmp);
    if (DecodeBmp(bmp, raster) != TImageStatus::Ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(raster.Pixels.data());
  }
}

void BM_DecodeGif(benchmark::State& state) {
  const auto bytes = FileBytes("photo.gif");
  TRaster raster;
  for (auto _ : state) {
    if (DecodeGif(bytes, raster) != TImageStatus::Ok) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(raster.Pixels.data());
  }
}

// giflib alone (DGifSlurp of the whole file into its index buffers): what
// of DecodeGif's time is the library's own decoding.
void BM_BareGiflib(benchmark::State& state) {
  struct TSource {
    const std::vector<uint8_t>* Bytes;
    size_t At;
  };
  const auto bytes = FileBytes("photo.gif");
  for (auto _ : state) {
    TSource source{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, [](GifFileType* g, GifByteType* out, int n) {
      auto* s = static_cast<TSource*>(g->UserData);
      const size_t take = std::min<size_t>(static_cast<size_t>(n), s->Bytes->size() - s->At);
      std::memcpy(out, s->Bytes->data() + s->At, take);
      s->At += take;
      return static_cast<int>(take);
    }, &error);
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) state.SkipWithError("decode failed");
    if (gif) benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
  }
}

BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Pillow, Jpeg, "photo.jpg")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PcxToBmp)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PcxToRaster)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Pillow, Pcx, "photo.pcx")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_DecodeGif)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_BareGiflib)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(Pillow, Gif, "photo.gif")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
