/* tests/package/host.c - a minimal C99 host of the installed module
 *
 * Built against the installed header and library only (by pkg-config and by
 * find_package), it runs one page: a one-plane job with lines of 8 pixels,
 * line 0 holding the bytes 00 12 00 00, then the flush. It "sends" every
 * segment into a buffer and compares that with the bytes the printer must
 * get: the setup command and page header, the plane selection K, and band 0
 * as a raster block of eight line records. Prints "N passed, M failed".
 */
#include <output_module.h>

#include <stdio.h>
#include <string.h>

static int passed = 0;
static int failed = 0;

static void check(int ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAIL: %s\n", what);
    }
}

static void put_word(PrintSettings *s, int offset, int16_t value) {
    s->bytes[offset] = (uint8_t)((uint16_t)value & 0xFF);
    s->bytes[offset + 1] = (uint8_t)((uint16_t)value >> 8);
}

/* The printer's side: segments are sent in order, here into a buffer. */
static uint8_t sent[256];
static size_t sent_length = 0;

static void send_segments(const SegmentList *list) {
    int i;
    for (i = 0; i < list->count; ++i) {
        const Segment *s = &list->segments[i];
        if (sent_length + s->length <= sizeof sent) memcpy(sent + sent_length, s->data, s->length);
        sent_length += s->length;
    }
}

int main(void) {
    static const uint8_t pixels[4] = {0x00, 0x0A, 0x00, 0x00};
    static const uint8_t expected[] = {
        0x1B, 0x28, 0x62, 0x01, 0x00, 0x01,             /* setup */
        0x1B, 0x28, 0x49, 0x01, 0x00, 0x01,             /* page header */
        0x1B, 0x28, 0x4A, 0x01, 0x00, 0x08,             /* 8 lines per band */
        0x1B, 0x28, 0x4C, 0x01, 0x00, 0x4B,             /* plane selection: K */
        0x1B, 0x28, 0x46, 0x14, 0x00,                   /* raster block, 20 bytes */
        0x00, 0x00, 0x00, 0x00, 0x0A, 0x80,             /* line 0 */
        0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, /* lines 1 to 7: empty */
        0x00, 0x80, 0x00, 0x80, 0x00, 0x80};
    JobContext *job = NULL;
    PrintSettings settings;
    RasterLine line;
    const SegmentList *list = NULL;

    memset(&settings, 0, sizeof settings);
    put_word(&settings, OUTPUT_SETTINGS_MODE_KEY3, 2); /* one plane, K */
    put_word(&settings, OUTPUT_SETTINGS_MODE_KEY4, 2);
    put_word(&settings, OUTPUT_SETTINGS_MODE_KEY5, 15);
    put_word(&settings, OUTPUT_SETTINGS_LINE_WIDTH, 8);

    memset(&line, 0, sizeof line);
    line.lineNumber = 0;
    line.planes[0].data = pixels;
    line.planes[0].width = 8;

    check(OutputOpen(&job) == kOutputOpened, "OutputOpen");
    check(OutputInitTwo(&job, &settings, OUTPUT_SETTINGS_SIZE) == kOutputOk, "OutputInitTwo");
    check(OutputInitPart(&job, &settings) == kOutputOk, "OutputInitPart");
    check(OutputProduceThree(&job, &line, &list) == kOutputOk, "OutputProduceThree");
    if (list != NULL) send_segments(list);
    check(OutputCompleteThree(&job) == kOutputOk, "OutputCompleteThree after the line");
    list = NULL;
    check(OutputFlushThree(&job, &list) == kOutputOk, "OutputFlushThree");
    if (list != NULL) send_segments(list);
    check(OutputCompleteThree(&job) == kOutputOk, "OutputCompleteThree after the flush");
    check(OutputProduceThree(&job, &line, &list) == kOutputWrongState,
          "OutputProduceThree between pages is refused");
    check((uint16_t)OutputFlush() == 0xFF80, "a stub answers 0xFF80");
    OutputClose(&job);

    check(sent_length == sizeof expected && memcmp(sent, expected, sizeof expected) == 0,
          "the page's bytes");
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
