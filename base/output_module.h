/* output_module.h - the printer output module's C interface
 *
 * Introduction
 *   The output module turns a print job's raster lines into the printer's
 *   command stream. A host (the rendering side of a printer driver) drives
 *   one job through these entry points, one call at a time:
 *
 *     OutputOpen                     create the job
 *     OutputInitTwo                  validate the print settings, fix the variant
 *     per page:
 *       OutputInitPart               set the page up
 *       per raster line:
 *         OutputProduceThree         take one line, hand back output segments
 *         OutputCompleteThree        the host has sent them: recycle
 *       OutputFlushThree             (normal variant) send the last band
 *     or OutputFormFeedThree         (extended variant) end the page
 *       OutputCompleteThree
 *     OutputClose                    release the job (accepted at any point)
 *
 *   Every producing call (ProduceThree, FlushThree, FormFeedThree) stores the
 *   address of the job's SegmentList in the host's variable. The host sends
 *   segments 0 .. count-1 to the printer in that order; their bytes live in
 *   the module's own blocks and stay valid until the next OutputCompleteThree.
 *
 * Result words
 *   Every entry point but OutputClose returns a 16-bit signed result word.
 *   Negative values are failures; a refused call changes nothing in the job,
 *   so the host may go on with a call that fits.
 *
 * Threads
 *   The module starts no threads and keeps no global state. The calls of one
 *   job must not overlap; different jobs may run on different threads.
 *
 * Platforms
 *   64-bit Windows DLL (exports by name, ordinals 1-14 in alphabetical order
 *   of the names) and a Linux shared library with the same 14 exports.
 */
#ifndef OUTPUT_MODULE_H
#define OUTPUT_MODULE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(OUTPUT_MODULE_BUILD)
#    define OUTPUT_API __declspec(dllexport)
#  else
#    define OUTPUT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define OUTPUT_API __attribute__((visibility("default")))
#else
#  define OUTPUT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result words ------------------------------------------------------ */

typedef int16_t OutputResult;

enum {
    kOutputOk          = 0,              /* 0x0000: the call did its work */
    kOutputOpened      = 0x0200,         /* OutputOpen created the job */
    kOutputOpenFailed  = -32256,         /* 0x8200: OutputOpen: null address or out of memory */
    kOutputBadArgument = -128,           /* 0xFF80: no job, bad size, unsupported or refused argument; every stub */
    kOutputNoMemory    = -108,           /* 0xFF94: a block could not be obtained; nothing changed */
    kOutputWrongState  = -256,           /* 0xFF00: the call does not fit the job's state */
    kOutputFailed      = -1              /* 0xFFFF: form feed in the normal variant; OutputInitTwo twice */
};

/* ---- Limits ------------------------------------------------------------ */

/* Size of the PrintSettings record; OutputInitTwo refuses any other size. */
#define OUTPUT_SETTINGS_SIZE 560

/* Entries of the segment array: no producing call hands back more. */
#define OUTPUT_MAX_SEGMENTS 88

/* Planes a RasterLine carries (C M Y K); modes use 1, 3 or 4 of them. */
#define OUTPUT_MAX_PLANES 4

/* Largest band index (lineNumber / 8) that OutputProduceThree accepts.
 * Blank bands above a line go out as skip commands of at most 32767 bands
 * each, and one call hands back at most OUTPUT_MAX_SEGMENTS segments; lines
 * further down are refused with kOutputBadArgument. With 8 lines per band
 * this admits line numbers up to 16,000,007. */
#define OUTPUT_MAX_BAND_INDEX 2000000

/* Widest lineWidth (pixels, 4 bits each) a page can be set up for: every
 * band of eight lines must fit one raster block of at most 65535 bytes.
 * OutputInitPart refuses wider settings with kOutputBadArgument. */
#define OUTPUT_MAX_LINE_WIDTH 16244

/* ---- Records ----------------------------------------------------------- */

/* The job. Opaque: the host only holds a pointer to it in its handle
 * variable and passes the variable's address to every entry point. */
typedef struct JobContext JobContext;

/* The print settings record, 560 bytes, owned by the host and only read.
 * The module reads eight little-endian 16-bit words of it:
 *   0x02 modeKey0   0x10 modeKey4   0x1A extendedMode   0x5E modeKey5
 *   0x68 modeKey3   0x6A modeKey2   0x6C modeKey1       0x80 lineWidth
 * Every other byte belongs to the host. */
typedef struct PrintSettings {
    uint8_t bytes[OUTPUT_SETTINGS_SIZE];
} PrintSettings;

#define OUTPUT_SETTINGS_MODE_KEY0     0x02
#define OUTPUT_SETTINGS_MODE_KEY4     0x10
#define OUTPUT_SETTINGS_EXTENDED_MODE 0x1A
#define OUTPUT_SETTINGS_MODE_KEY5     0x5E
#define OUTPUT_SETTINGS_MODE_KEY3     0x68
#define OUTPUT_SETTINGS_MODE_KEY2     0x6A
#define OUTPUT_SETTINGS_MODE_KEY1     0x6C
#define OUTPUT_SETTINGS_LINE_WIDTH    0x80

/* One plane's part of a raster line: packed pixels, the first pixel in the
 * most significant bits (4 bits per pixel in every supported mode). The
 * printable pixels are leftSkip .. width - rightSkip - 1. A null data
 * pointer means the plane has nothing on this line. */
typedef struct PlaneLine {
    const uint8_t* data;   /* byte 0 of the plane's packed pixels, or null */
    int16_t width;         /* pixels in the line, at most the page's lineWidth */
    int16_t leftSkip;      /* pixels at the start that are not printed */
    int16_t rightSkip;     /* pixels at the end that are not printed */
    int16_t reserved;      /* not read */
} PlaneLine;

/* One raster line for all planes, read during the call that receives it.
 * Plane order: C M Y K with four planes, C M Y with three, K with one. */
typedef struct RasterLine {
    int32_t lineNumber;    /* 0 for the top line of the page; grows call by call */
    int32_t reserved;      /* not read */
    PlaneLine planes[OUTPUT_MAX_PLANES];
} RasterLine;

/* One byte range of output, inside the module's blocks. */
typedef struct Segment {
    const uint8_t* data;
    uint32_t length;       /* 0 .. 65535 */
    uint32_t reserved;     /* not written by the module */
} Segment;

/* The list a producing call hands back: the same record for the whole job. */
typedef struct SegmentList {
    int16_t count;         /* valid segments, 0 .. OUTPUT_MAX_SEGMENTS */
    uint8_t reserved[6];   /* not written by the module */
    const Segment* segments;
} SegmentList;

/* ---- Entry points ------------------------------------------------------ */

/* Creates a job and stores it in *handle. kOutputOpened, or kOutputOpenFailed
 * (null handle address, or out of memory: *handle is then null). */
OUTPUT_API OutputResult OutputOpen(JobContext** handle);

/* Validates the settings (size must be OUTPUT_SETTINGS_SIZE) and fixes the
 * job's variant: extendedMode 1 selects the extended variant. Once per job;
 * a second call returns kOutputFailed. */
OUTPUT_API OutputResult OutputInitTwo(JobContext** handle, const PrintSettings* settings,
                                      uint16_t settingsSize);

/* Sets a page up from the settings. Writes the setup command, which goes out
 * with the page's first line. kOutputNoMemory leaves the job as it was. */
OUTPUT_API OutputResult OutputInitPart(JobContext** handle, const PrintSettings* settings);

/* Takes one raster line and hands back the segments it produced in *out.
 * Lines of a page come top to bottom: a lineNumber that is negative, not
 * greater than the previous line's, or beyond OUTPUT_MAX_BAND_INDEX bands,
 * and a plane wider than the page or with negative counts, are refused with
 * kOutputBadArgument and nothing changes. */
OUTPUT_API OutputResult OutputProduceThree(JobContext** handle, const RasterLine* line,
                                           const SegmentList** out);

/* The host has sent the last producing call's segments: recycles them. */
OUTPUT_API OutputResult OutputCompleteThree(JobContext** handle);

/* Ends the page (normal variant): sends its last band. In the extended
 * variant, before any page was set up, sends a page header and a form feed. */
OUTPUT_API OutputResult OutputFlushThree(JobContext** handle, const SegmentList** out);

/* Ends a page of the extended variant; pageLines is its length in raster
 * lines. kOutputFailed in the normal variant. */
OUTPUT_API OutputResult OutputFormFeedThree(JobContext** handle, const SegmentList** out,
                                            int32_t pageLines);

/* Releases the job and everything it holds. *handle keeps its value: do not
 * pass it again. Null-safe. */
OUTPUT_API void OutputClose(JobContext** handle);

/* Stubs: every call returns kOutputBadArgument. */
OUTPUT_API OutputResult OutputInit(void);
OUTPUT_API OutputResult OutputProduce(void);
OUTPUT_API OutputResult OutputProduceTwo(void);
OUTPUT_API OutputResult OutputComplete(void);
OUTPUT_API OutputResult OutputFlush(void);
OUTPUT_API OutputResult OutputFormFeed(void);

/* ---- Layout pins (the records cross the interface as bytes) ------------ */

#if defined(__cplusplus)
static_assert(sizeof(PrintSettings) == 560, "PrintSettings is 560 bytes");
static_assert(sizeof(PlaneLine) == 16, "PlaneLine is 16 bytes");
static_assert(offsetof(PlaneLine, width) == 8, "PlaneLine.width at 8");
static_assert(offsetof(PlaneLine, leftSkip) == 10, "PlaneLine.leftSkip at 10");
static_assert(offsetof(PlaneLine, rightSkip) == 12, "PlaneLine.rightSkip at 12");
static_assert(offsetof(RasterLine, planes) == 8, "first PlaneLine at 8");
static_assert(sizeof(Segment) == 16, "Segment is 16 bytes");
static_assert(offsetof(Segment, length) == 8, "Segment.length at 8");
static_assert(sizeof(SegmentList) == 16, "SegmentList is 16 bytes");
static_assert(offsetof(SegmentList, segments) == 8, "SegmentList.segments at 8");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PrintSettings) == 560, "PrintSettings is 560 bytes");
_Static_assert(sizeof(PlaneLine) == 16, "PlaneLine is 16 bytes");
_Static_assert(offsetof(RasterLine, planes) == 8, "first PlaneLine at 8");
_Static_assert(sizeof(Segment) == 16, "Segment is 16 bytes");
_Static_assert(offsetof(Segment, length) == 8, "Segment.length at 8");
_Static_assert(sizeof(SegmentList) == 16, "SegmentList is 16 bytes");
_Static_assert(offsetof(SegmentList, segments) == 8, "SegmentList.segments at 8");
#endif

#ifdef __cplusplus
}
#endif

#endif /* OUTPUT_MODULE_H */
