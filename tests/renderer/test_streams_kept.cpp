// What a render leaves alone: every stream but the rendered sound keeps its packets,
// times and disposition; chapters, attachments, cover art, timecode and data tracks,
// and the container's and streams' tags stay as they were, render after render.
// The files are made with the ffmpeg program as phones, cameras and editors make them,
// and judged with ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/media/clips.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// The input stream whose sound is rendered: every file here has its picture first and
// the sound right after.
constexpr int kRenderedStream = 1;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> Probe(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-show_data_hash", "md5"};
  all.insert(all.end(), args.begin(), args.end());
  const ProgramRun run = RunProgram("ffprobe", all);
  EXPECT_EQ(run.status, 0) << run.errors;
  return Lines(run.output);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The streams (kind, codec, tag, dispositions, tags, attachment bytes), the container's
// tags and the chapters, one "key=value" line each, sorted, so that the order in which
// a muxer lists tags does not count. Left out: what the writing program itself puts
// there (its encoder's name, the length the Matroska muxer works out), and the
// rendered stream's codec header, which holds its encoder's settings.
std::vector<std::string> Layout(const std::string& path) {
  std::vector<std::string> layout;
  const std::string rendered = "streams.stream." + std::to_string(kRenderedStream) + ".";
  for (const std::string& line :
       Probe({"-show_entries",
              "stream=index,codec_type,codec_name,codec_tag_string,initial_padding,extradata_hash:"
              "stream_disposition:stream_tags:format_tags",
              "-show_chapters", "-of", "flat", path})) {
    const std::string key = line.substr(0, line.find('='));
    if (EndsWith(key, ".tags.DURATION") || EndsWith(key, ".tags.ENCODER") || EndsWith(key, ".tags.encoder")) continue;
    if (key == rendered + "extradata_hash") continue;
    layout.push_back(line);
  }
  std::sort(layout.begin(), layout.end());
  return layout;
}

// Every packet of the file's streams other than `except`, stream by stream: stream, pts,
// dts, duration, size, flags, side data and an MD5 of the data; -1 for all streams with
// the data left out.
std::vector<std::string> Packets(const std::string& path, int except) {
  const std::string entries = except >= 0 ? "packet=stream_index,pts,dts,duration,size,flags,data_hash"
                                          : "packet=stream_index,pts,dts,duration";
  std::vector<std::string> packets;
  for (const std::string& line : Probe({"-show_entries", entries, "-of", "csv=p=0", path})) {
    // A packet's side data (skip samples, say) comes on lines of its own.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      packets.push_back(line);
    } else if (!packets.empty()) {
      packets.back() += line;
    }
  }
  // Stream by stream: how a muxer interleaves the streams is its own affair.
  const auto stream = [](const std::string& packet) { return std::stoi(packet.substr(0, packet.find(','))); };
  packets.erase(std::remove_if(packets.begin(), packets.end(),
                               [&](const std::string& packet) { return stream(packet) == except; }),
                packets.end());
  std::stable_sort(packets.begin(), packets.end(),
                   [&](const std::string& a, const std::string& b) { return stream(a) < stream(b); });
  return packets;
}

// Renders `input` to `output` with a shift, expecting success and no stream left out.
bool Render(const std::string& input, const std::string& output) {
  const ProgramRun run = RunBrisdale({"render", input, output, "--quiet", "--offset-ms", "40"});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(Contains(run.errors, "left out")) << run.errors;
  return run.status == 0;
}

// ---- Files as they come -------------------------------------------------------------------

std::string CoverPicture(const ScratchDirectory& scratch) {
  const std::string path = scratch.Path("cover.jpg");
  EXPECT_TRUE(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32", "-frames:v", "1", path}));
  return path;
}

std::string Chapters(const ScratchDirectory& scratch) {
  const std::string path = scratch.Path("chapters.txt");
  std::ofstream(path) << ";FFMETADATA1\ntitle=Our film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\n"
                         "title=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Ending\n";
  return path;
}

// The clip, copied with more inputs and options: `inputs` come after it as ffmpeg's
// inputs 1, 2, ...
std::string Remux(const std::string& clip, const std::string& output, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-i", clip};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.insert(args.end(), {"-map", "0", "-c", "copy"});
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(output);
  EXPECT_TRUE(RunFfmpeg(args)) << "ffmpeg could not make " << output;
  return output;
}

std::string TwoOpusTracks(const ScratchDirectory& scratch) {
  ClipRecipe recipe = Clip("mkv", "ffv1", "libopus", "25", 1.0);
  recipe.audioStreams = 2;
  return MakeClip(scratch.path(), "in", recipe);
}

std::string Mp4ChaptersAndCover(const ScratchDirectory& scratch) {
  const std::string clip = MakeClip(scratch.path(), "clip", Clip("mp4", "libx264", "aac", "25", 2.0));
  return Remux(clip, scratch.Path("in.mp4"), {"-i", CoverPicture(scratch), "-i", Chapters(scratch)},
               {"-map", "1", "-map_chapters", "2", "-map_metadata", "2", "-disposition:v:1", "attached_pic"});
}

std::string MkvFontAndCover(const ScratchDirectory& scratch) {
  const std::string clip = MakeClip(scratch.path(), "clip", Clip("mkv", "mpeg4", "flac", "25", 1.0));
  // What a subtitle font is to the container: bytes with a file name and a type.
  std::ofstream(scratch.Path("font.ttf"), std::ios::binary) << std::string(300, '\x01') << "glyphs";
  return Remux(clip, scratch.Path("in.mkv"), {},
               {"-attach", scratch.Path("font.ttf"), "-metadata:s:t:0", "mimetype=application/x-truetype-font",
                "-metadata:s:t:0", "filename=font.ttf", "-attach", CoverPicture(scratch), "-metadata:s:t:1",
                "mimetype=image/jpeg", "-metadata:s:t:1", "filename=cover.jpg"});
}

std::string MovChapters(const ScratchDirectory& scratch) {
  const std::string clip = MakeClip(scratch.path(), "clip", Clip("mov", "mpeg4", "pcm_s16le", "25", 2.0));
  return Remux(clip, scratch.Path("in.mov"), {"-i", Chapters(scratch)}, {"-map_chapters", "1"});
}

// A camera's QuickTime file: a timecode track and a GoPro-style telemetry track.
std::string MovTimecodeAndData(const ScratchDirectory& scratch) {
  const std::string clip = MakeClip(scratch.path(), "clip", Clip("mov", "mpeg4", "pcm_s16le", "25", 2.0));
  std::string telemetry;
  for (int i = 0; i < 1500; ++i) telemetry += static_cast<char>(i * 7);
  std::ofstream(scratch.Path("telemetry.bin"), std::ios::binary) << telemetry;
  return Remux(clip, scratch.Path("in.mov"), {"-f", "data", "-i", scratch.Path("telemetry.bin")},
               {"-map", "1", "-tag:d", "gpmd", "-metadata:s:d", "handler_name=GoPro MET", "-timecode", "01:00:00:00"});
}

// A phone's video: its make, model, place and time as QuickTime metadata keys.
std::string PhoneMov(const ScratchDirectory& scratch) {
  const std::string clip = MakeClip(scratch.path(), "clip", Clip("mov", "libx264", "aac", "30", 1.0));
  return Remux(clip, scratch.Path("in.mov"), {},
               {"-metadata", "com.apple.quicktime.make=Apple", "-metadata", "com.apple.quicktime.model=iPhone 12",
                "-metadata", "com.apple.quicktime.location.ISO6709=+35.6586+139.7454+041.000/", "-metadata",
                "com.apple.quicktime.creationdate=2024-05-01T10:00:00+0900", "-metadata", "title=Walk",
                "-metadata:s:v", "language=jpn", "-movflags", "use_metadata_tags"});
}

struct KeptCase {
  const char* name;
  std::function<std::string(const ScratchDirectory&)> make;
};

// A render of a render of a render: the copied streams' packets are the input's, byte
// for byte and at the same times, and the streams, tags and chapters are the input's
// after each render; the rendered sound's packets keep their times from one render to
// the next.
TEST(StreamsKept, RenderAfterRender) {
  const KeptCase cases[] = {
      {"Matroska with two Opus tracks", TwoOpusTracks},
      {"MP4 with chapters and cover art", Mp4ChaptersAndCover},
      {"Matroska with a font and cover art attached", MkvFontAndCover},
      {"QuickTime with chapters", MovChapters},
      {"QuickTime with timecode and a data track", MovTimecodeAndData},
      {"QuickTime with a phone's metadata keys", PhoneMov},
  };
  for (const KeptCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = c.make(scratch);
    const std::string extension = input.substr(input.rfind('.'));
    const std::string outputs[] = {scratch.Path("1" + extension), scratch.Path("2" + extension),
                                   scratch.Path("3" + extension)};
    if (!Render(input, outputs[0]) || !Render(outputs[0], outputs[1]) || !Render(outputs[1], outputs[2])) continue;
    const std::vector<std::string> layout = Layout(input);
    EXPECT_EQ(Layout(outputs[0]), layout);
    EXPECT_EQ(Layout(outputs[2]), layout);
    EXPECT_EQ(Packets(outputs[2], kRenderedStream), Packets(input, kRenderedStream));
    EXPECT_EQ(Packets(outputs[2], -1), Packets(outputs[0], -1));
  }
}

struct DroppedCase {
  const char* name;
  std::function<std::string(const ScratchDirectory&)> make;
  std::vector<std::string> args;     // the output's extension first
  std::vector<std::string> warnings; // what names each stream left out, in order
  std::vector<std::string> kept;     // codec_name,codec_type,attached_pic of the output's streams
};

// A stream the output's container cannot hold is left out with a warning that names it;
// the render goes on with the rest.
TEST(StreamsKept, WhatTheContainerCannotHoldIsNamed) {
  const DroppedCase cases[] = {
      {"timecode and telemetry into Matroska", MovTimecodeAndData, {".mkv", "--audio-codec", "flac"},
       {"stream 2 (data, bin_data, 'gpmd', GoPro MET): Matroska cannot hold it; left out",
        "stream 3 (data, 'tmcd', "},
       {"mpeg4,video,0", "flac,audio,0"}},
      {"a font into MP4, with the cover", MkvFontAndCover, {".mp4", "--audio-codec", "aac"},
       {"stream 2 (attachment, ttf, font.ttf): MP4 (MPEG-4 Part 14) cannot hold it; left out"},
       {"mpeg4,video,0", "aac,audio,0", "mjpeg,video,1"}},
  };
  for (const DroppedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    const std::string input = c.make(scratch);
    const std::string output = scratch.Path("out" + c.args[0]);
    std::vector<std::string> args = {"render", input, output, "--quiet"};
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const ProgramRun run = RunBrisdale(args);
    ASSERT_EQ(run.status, 0) << run.errors;
    std::vector<std::string> leftOut;
    for (const std::string& line : Lines(run.errors)) {
      if (Contains(line, "left out")) leftOut.push_back(line);
    }
    ASSERT_EQ(leftOut.size(), c.warnings.size()) << run.errors;
    for (size_t i = 0; i < leftOut.size(); ++i) {
      EXPECT_EQ(leftOut[i].rfind("brisdale: warning: " + c.warnings[i], 0), 0u) << leftOut[i];
    }
    EXPECT_EQ(Probe({"-show_entries", "stream=codec_type,codec_name:stream_disposition=attached_pic", "-of",
                     "csv=p=0", output}),
              c.kept);
  }
}

// A broadcast WAV keeps its description, originator, time reference and its whole
// coding history, however long, to which each render adds libsndfile's line.
TEST(StreamsKept, BroadcastWaveRenderAfterRender) {
  ScratchDirectory scratch;
  std::string history;
  for (int i = 1; i <= 6; ++i) history += "A=PCM,F=48000,W=24,M=stereo,T=Field recorder take " + std::to_string(i) + "\r\n";
  const std::string input = scratch.Path("in.wav");
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-t", "0.5", "-i", "sine=f=440:sample_rate=48000", "-ac", "2", "-c:a",
                         "pcm_s16le", "-write_bext", "1", "-metadata", "description=Scene 12 take 3", "-metadata",
                         "originator=Recorder", "-metadata", "time_reference=172800000", "-metadata",
                         "coding_history=" + history, input}));
  std::string previous = input;
  for (int render = 1; render <= 3; ++render) {
    const std::string output = scratch.Path(std::to_string(render) + ".wav");
    const ProgramRun run = RunBrisdale({"render", previous, output, "--quiet"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    previous = output;
  }
  const std::vector<std::string> tags = Probe({"-show_entries", "format_tags", "-of", "flat", previous});
  for (const std::string& kept : {std::string("format.tags.comment=\"Scene 12 take 3\""),
                                  std::string("format.tags.encoded_by=\"Recorder\""),
                                  std::string("format.tags.time_reference=\"172800000\"")}) {
    EXPECT_NE(std::find(tags.begin(), tags.end(), kept), tags.end()) << kept;
  }
  const ProgramRun probe = RunProgram("ffprobe", {"-v", "error", "-show_entries", "format_tags=coding_history",
                                                  "-of", "default=noprint_wrappers=1:nokey=1", previous});
  EXPECT_EQ(probe.output.rfind(history, 0), 0u) << probe.output;
  size_t lines = 0;
  for (size_t at = probe.output.find("T=libsndfile-"); at != std::string::npos;
       at = probe.output.find("T=libsndfile-", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << probe.output;
}

// Sound files that cannot hold a broadcast chunk say that it is left out.
TEST(StreamsKept, BroadcastInfoANewFormatCannotHoldIsNamed) {
  ScratchDirectory scratch;
  const std::string input = scratch.Path("in.wav");
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-t", "0.2", "-i", "sine=f=440:sample_rate=48000", "-c:a", "pcm_s16le",
                         "-write_bext", "1", "-metadata", "time_reference=4800", input}));
  const ProgramRun run = RunBrisdale({"render", input, scratch.Path("out.flac"), "--quiet"});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_TRUE(Contains(run.errors, "brisdale: warning: the input's broadcast information")) << run.errors;
  EXPECT_TRUE(Contains(run.errors, "left out of the FLAC")) << run.errors;
}

}  // namespace
