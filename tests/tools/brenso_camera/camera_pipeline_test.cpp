/*
 * Checks how a camera's settings turn into the text and numbers that its encoder, its packets and
 * its session description carry. A source word is parsed into a kind and a location, and these,
 * together with the encode parameters, give a pipeline description. The tests search that
 * description for fragments, so wording outside the fragments can change without failing them.
 * Rate bounds, timestamp repair and the default SSRC are plain calculations tested on their own.
 * No pipeline is started, and the tests share no state.
 */
#include "camera_pipeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace brenso_camera {
namespace {

// The word test counts only as a whole, so testing.mkv is a file although it begins the same way.
// The gst: prefix is cut from the location, while an RTSP address keeps its scheme. A gst: source
// with nothing but blanks behind it is refused like an empty text.
TEST(CameraSource, WordsNameTheirKind) {
  struct Case {
    const char* text;
    bool ok;
    SourceKind kind;
    const char* location;
  } cases[] = {
      {"test", true, SourceKind::kTest, ""},
      {"rtsp://10.0.0.5/stream1", true, SourceKind::kRtsp, "rtsp://10.0.0.5/stream1"},
      {"rtsps://cam/x", true, SourceKind::kRtsp, "rtsps://cam/x"},
      {"/dev/video2", true, SourceKind::kV4l2, "/dev/video2"},
      {"gst:videotestsrc pattern=ball", true, SourceKind::kPipeline, "videotestsrc pattern=ball"},
      {"/srv/clips/my clip.mp4", true, SourceKind::kFile, "/srv/clips/my clip.mp4"},
      {"testing.mkv", true, SourceKind::kFile, "testing.mkv"},
      {"", false, SourceKind::kTest, ""},
      {"gst:", false, SourceKind::kTest, ""},
      {"gst:   ", false, SourceKind::kTest, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VideoSource source;
    std::string error;
    ASSERT_EQ(parseSource(c.text, &source, &error), c.ok);
    // A refused text must leave a message. The kind and location in its row are fillers and are
    // not compared.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_EQ(source.location, c.location);
  }
}

TEST(CameraPipeline, EncoderSettingsAndPacingFollowTheSource) {
  EncodeParams p;
  p.rate_kbps = 2048;
  p.vbv_ms = 650;
  p.keyInterval = 50;
  p.mtu = 1100;
  p.ssrc = 0x1a2b3c4d;
  VideoSource file{SourceKind::kFile, "/a b/c.mp4"};
  std::string d = pipelineDescription(file, p);
  // A blank that closes a fragment is part of the check: with it, a bitrate of 2048 cannot match
  // inside 20480. The SSRC is expected in decimal, 0x1a2b3c4d being 439041101.
  for (const char* part :
       {"filesrc name=in ! decodebin", "x264enc name=enc", "bitrate=2048 ", "vbv-buf-capacity=650 ",
        "key-int-max=50 ", "pt=98 ", "mtu=1100 ", "ssrc=439041101 ", "appsink name=sink sync=true",
        // One slice per picture, key frames only at the interval, the encoder's own parameter
        // sets and no second copy from the payloader.
        "threads=1 sliced-threads=false ", "option-string=scenecut=0 ", "config-interval=0 "}) {
    EXPECT_NE(d.find(part), std::string::npos) << part << " in " << d;
  }
  // The location is set on the element by name, never pasted into the description.
  EXPECT_EQ(d.find("/a b"), std::string::npos);
  // Live sources are not paced again by the sink.
  for (SourceKind kind : {SourceKind::kTest, SourceKind::kRtsp, SourceKind::kV4l2}) {
    EXPECT_NE(pipelineDescription({kind, "x"}, p).find("sync=false"), std::string::npos);
  }
  // A camera's audio stream never reaches the decoder, nor is it left unlinked.
  const std::string rtsp = pipelineDescription({SourceKind::kRtsp, "x"}, p);
  EXPECT_NE(rtsp.find("rtspsrc name=in latency=200 ! application/x-rtp,media=video ! decodebin"),
            std::string::npos)
      << rtsp;
  EXPECT_NE(rtsp.find("in. ! application/x-rtp,media=audio ! fakesink"), std::string::npos) << rtsp;
  std::string custom = pipelineDescription({SourceKind::kPipeline, "videotestsrc is-live=1"}, p);
  // Searching backwards from position 0 can match only at the start, so this demands that the
  // user's own pipeline comes first, unchanged, and is linked straight to the converter.
  EXPECT_EQ(custom.rfind("videotestsrc is-live=1 ! videoconvert", 0), 0u) << custom;
}

TEST(CameraPipeline, FrameRateAndKeyIntervalAsTheEncoderTakesThem) {
  struct Case {
    double fps;
    int keyInterval;
    const char* framerate;
    const char* keyIntMax;
  };
  // The rate must come out as a reduced fraction: 12.5 gives 25/2, not 125/10. The comma ends the
  // denominator, so 30/1 cannot match inside 30/10.
  const Case cases[] = {
      {30, 60, "framerate=30/1,", "key-int-max=60 "},
      {29.97, 1, "framerate=2997/100,", "key-int-max=1 "},
      {12.5, 100000, "framerate=25/2,", "key-int-max=100000 "},
      // 0 asks for the first key frame only; the encoder's 0 would mean its own interval.
      {240, 0, "framerate=240/1,", "key-int-max=1073741824 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framerate);
    EncodeParams p;
    p.fps = c.fps;
    p.keyInterval = c.keyInterval;
    const std::string d = pipelineDescription({SourceKind::kTest, ""}, p);
    EXPECT_NE(d.find(c.framerate), std::string::npos) << d;
    EXPECT_NE(d.find(c.keyIntMax), std::string::npos) << d;
  }
}

// The range is 64 to 16384 with both ends included. Each end is tested together with its neighbour
// outside: 63 becomes 64 and 16385 becomes 16384.
TEST(CameraRate, CommandsOutsideTheEncoderRangeTakeTheNearerBound) {
  const long cases[][2] = {{1, 64},        {63, 64},       {64, 64},       {1024, 1024},
                           {16384, 16384}, {16385, 16384}, {99999, 16384}, {100000, 16384}};
  for (const auto& c : cases) EXPECT_EQ(encoderRateFor(c[0]), c[1]) << c[0];
}

TEST(CameraTimestamps, PicturesThatRepeatOrGoBackMoveOnePeriodOnAndTheRestFollows) {
  struct Packet {
    uint32_t in;
    // Tells a repeated picture from further packets of the same one: a timestamp seen again is a
    // repeat only after a packet that ended its picture.
    bool endsPicture;
    uint32_t out;
  };
  const struct {
    const char* name;
    std::vector<Packet> packets;
  } cases[] = {
      {"moving on, across the wrap", {{0xFFFFF000, true, 0xFFFFF000}, {0x00000BB8, true, 0xBB8}}},
      {"the packets of one picture keep its timestamp",
       {{1000, false, 1000}, {1000, true, 1000}, {4000, false, 4000}, {4000, true, 4000}}},
      // The last picture of a file lasting into the next round's first.
      {"a repeat",
       {{1000, true, 1000}, {4000, true, 4000}, {4000, true, 7000}, {7000, true, 10000}}},
      // A file started over with its own timestamps.
      {"a step back",
       {{90000, true, 90000},
        {93000, false, 93000},
        {93000, true, 93000},
        {3000, false, 96000},
        {3000, true, 96000},
        {6000, true, 99000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // At 30 frames per second one period is 3000 ticks. The second picture at 4000 therefore moves
    // to 7000, and the shift of 3000 stays, so the next input of 7000 gives 10000. After a step
    // back from 93000 to 3000 the output is 96000, and the shift of 93000 then turns 6000 into
    // 99000.
    TimestampContinuity continuity(30);
    for (const Packet& p : c.packets)
      EXPECT_EQ(continuity.next(p.in, p.endsPicture), p.out) << p.in;
  }
}

TEST(CameraSdp, ParameterSetsJoinTheFormatLine) {
  std::string with = cameraSdp("127.0.0.1", 30130, 0x10, "Z0LAHtkA,aM4yyA==");
  EXPECT_NE(with.find("a=fmtp:98 packetization-mode=1;sprop-parameter-sets=Z0LAHtkA,aM4yyA==\r\n"),
            std::string::npos)
      << with;
  EXPECT_NE(with.find("m=video 30130 RTP/AVP 98\r\n"), std::string::npos);
  // Without parameter sets the format line must end right after the mode, with no dangling
  // semicolon or empty field.
  EXPECT_NE(cameraSdp("127.0.0.1", 30130, 0x10, "").find("packetization-mode=1\r\n"),
            std::string::npos);
}

// The same address and port must give the same value on each call. Zero for both is the input most
// likely to produce a zero SSRC, so it is tested separately.
TEST(CameraSsrc, DefaultDiffersPerAddressAndPortAndIsNeverZero) {
  EXPECT_EQ(defaultSsrc(0x0100007f, 30100), defaultSsrc(0x0100007f, 30100));
  EXPECT_NE(defaultSsrc(0x0100007f, 30100), defaultSsrc(0x0200007f, 30100));
  EXPECT_NE(defaultSsrc(0x0100007f, 30100), defaultSsrc(0x0100007f, 30102));
  EXPECT_NE(defaultSsrc(0, 0), 0u);
}

}  // namespace
}  // namespace brenso_camera
