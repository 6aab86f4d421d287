/*
 * The application of the example: a downlink/uplink PHY that receives its cell configuration,
 * sets up PRACH, schedules a few frames and reports measurements, tracing everything into the
 * History Buffer. main() is one such run; the example dump holds the entries it writes.
 */
#include "hb.h"
#include "messages.h"

#define CELL_1 1u
#define CELL_CTRL_ADDR 0x00010001u
#define PHY_ADDR 0x00020001u

/* Radio time of a tick synchronisation: hyperframe, frame, subframe bit and samples. */
#define TCPL(hyper, frame) ((uint32_t)(hyper) | (uint32_t)(frame) << 2)

/* ---- Texts kept in far RAM, initialised at start-up from a compressed block of .cinit ---- */

#define FAR_TEXT_SIZE 32
/* Starts each run in the block: this byte, a count, then the byte to repeat. A text holding 0xFE
   itself would be ambiguous, which the plain ASCII texts avoid. */
#define RLE_DELIM 0xFE
/* name, text: each text fills FAR_TEXT_SIZE bytes, NUL-padded. */
#define FAR_TEXTS(X)                                   \
    X(stateIdle, "IDLE")                               \
    X(stateConfiguring, "CONFIGURING")                 \
    X(stateActive, "ACTIVE")                           \
    X(jobLateFormat, "job %s late by %d us (sf %u)")

#define FAR_FIELD(name, text) char name[FAR_TEXT_SIZE];
/* sizeof(text) - 1 drops the literal's NUL, which C allows when the array has no room for it, so
   the three run bytes follow the last character directly. With only char members the struct has no
   padding and reads as one byte stream. */
#define BLOCK_FIELD(name, text) char name[sizeof(text) - 1]; unsigned char name##Pad[3];
/* "IDLE" becomes 4 literal bytes and a run of 28 NULs, 32 in all. */
#define BLOCK_INIT(name, text) text, {RLE_DELIM, FAR_TEXT_SIZE - (sizeof(text) - 1), 0},
/* Limits a text to 28 characters; jobLateFormat has exactly 28 and leaves a run of 4. The minimum
   also keeps the count away from 0, which the block's end marker uses. */
#define FITS(name, text) _Static_assert(FAR_TEXT_SIZE - (sizeof(text) - 1) >= 4, #name " leaves no run");

/* Built from the same list as the block, so the fields stay in the order in which the block
   unpacks: four texts at offsets 0, 32, 64 and 96. */
struct SFarTexts {
    FAR_TEXTS(FAR_FIELD)
};
FAR_TEXTS(FITS)

struct SFarTexts g_farTexts __attribute__((section(".far")));

/* The run-length block: each text as literal bytes, then one run of NULs up to its size. */
static const struct {
    unsigned char handler, delim;
    FAR_TEXTS(BLOCK_FIELD)
    unsigned char end[4];
} s_farTextsBlock __attribute__((section(".cinit"), used)) = {
    0, RLE_DELIM, FAR_TEXTS(BLOCK_INIT){RLE_DELIM, 0, 0, 0},
};

/* Pairs the packed bytes with the place they unpack to. No C code refers to this table, so the
   used attribute is what keeps the compiler from dropping it. */
static const struct {
    const void *load;
    void *run;
} s_cinitTable[] __attribute__((section(".cinit.table"), used)) = {
    {&s_farTextsBlock, &g_farTexts},
};

/* ---- Format strings of the formatted traces: every conversion the decoder expands ---- */

static const char fmt_cellConfig[] = "cell %u: pci %03d, earfcn %5u, %d PRB, tx power %+.1f dBm, tm%hhu";
static const char fmt_ueAdmit[] = "ue %#06x rnti %04X idx %-4i| ta %hd harq %ho cqi %c";
static const char fmt_throughput[] = "dl %lu kbit/s, ul %zu kbit/s, total %llu bytes, load %5.2f%%";
static const char fmt_radio[] = "sinr % .2e dB, pathloss %G dB, cfo %a Hz, gain %E, noise %F, evm %g, %A";
/* Each * takes an argument of its own, so five conversions use eight: 6 and 42 print as [    42],
   6 and 7 as [7     ], 4 and 0xBEEF as [beef]. */
static const char fmt_buffers[] = "pool %p: [%*d] [%-*u] [%.*x] flags %#o";
static const char fmt_wide[] = "max %jd, offset %td, seq %qx, energy %Lf, slot %hhd/%hhx";

/* ---- Large-data traces: their formats and the texts their "%s" take ---- */

static const char lds_taskStarted[] = "task %s started on core %d, stack %u bytes";
static const char ldi_scheduled[] = "%s: %u UEs scheduled in subframe %u";
static const char ldv_cellState[] = "cell %u %s -> %s";
static const char lde_decodeFailed[] = "PUSCH decode failed: ue %#x, %s, crc %08X";
/* The gain comes as whole and hundredths, both integers: 2 and 5 print as 2.05. */
static const char ldn_antenna[] = "antenna %u: %s, gain %d.%02d dB";
static const char ldd_queues[] = "%s/%s/%s depth %d";

static const char s_taskDlScheduler[] = "dl_scheduler";
static const char s_taskUlReceiver[] = "ul_receiver";
static const char s_jobPdschEncode[] = "pdsch_encode";
static const char s_crcMismatch[] = "CRC mismatch on code block 3";
static const char s_calibrated[] = "calibrated";
static const char s_queueDl[] = "dl";
static const char s_queueUl[] = "ul";
static const char s_queueCtrl[] = "ctrl";

/* ---- Radio data names ---- */

static const char rad_rssiAnt0[] = "rssi antenna 0 (dBm)";
static const char rad_rssiAnt1[] = "rssi antenna 1 (dBm)";

/* ---- Message payloads ---- */

static void onPreamble(u32 preamble);

/* duplexMode selects the member of carrier, so the two must change together. Only the first two
   calibrations count as used; the entries for ports 2 and 3 lie beyond numOfAntennaCalibrations. */
PHY_DlCellReconfigurationReq g_dlCellReconfigurationReq = {
    .transactionId = 0x1001,
    .lnCelId = CELL_1,
    .physicalCellId = 301,
    .dlBandwidth = EBandwidth_100Prb,
    .duplexMode = EDiscU_fdd,
    .carrier = {.fdd = {.ulEarfcn = 19850, .dlEarfcn = 1850}},
    .antennaMask = {.raw = 0x000F0003},
    .transmission = {.txMode = ETxMode_OpenLoopMimo, .numOfTxAntennas = 2, .cyclicDelayDiversity = 1,
                     .codebookSubsetRestriction = 0x2B, .precodingWeights = {{256, -256, 0}, {181, 181, -181}}},
    .referenceSignalPowerDbm = 18.5f,
    .numOfAntennaCalibrations = 2,
    .antennaCalibrations = {{0, -3, 120}, {1, 2, 95}, {2, 0, 0}, {3, 0, 0}},
    .__reserved = 0xFFFFFFFF,
    .cellName = "Vestby-1",
};

PHY_PrachSetupReq g_prachSetupReq = {
    .transactionId = 0x1002,
    .lnCelId = CELL_1,
    .prachConfig = {.rootSequenceIndex = 837, .configIndex = 3, .highSpeedFlag = 0,
                    .zeroCorrelationZoneConfig = 12, .frequencyOffset = 4, .spare = 0},
    .preambleFormat = EPreambleFormat_0,
    .powerRampingStepDb = 2,
    .preambleInitialReceivedTargetPower = -104,
    .groupBEnabled = 1,
    .numberOfRaPreambles = 52,
    .onPreamble = onPreamble,
};

/* Repeats the transactionId of g_prachSetupReq, which ties the answer to its request. */
PHY_PrachSetupResp g_prachSetupResp = {
    .transactionId = 0x1002,
    .lnCelId = CELL_1,
    .status = EStatus_Ok,
    .detectorName = "prach0",
};

/* The indication with its reports: two more after the one the type declares. */
struct {
    /* ind ends with reports[0] and no tail padding, so more continues the array where reports[1]
       would be. numOfReports must equal 1 plus the length of more, here 3. */
    PHY_SrsCellMeasInd ind;
    SSrsReport more[2];
} g_srsCellMeasInd = {
    .ind = {.lnCelId = CELL_1, .sfn = 102, .subframe = 3, .numOfReports = 3,
            .reports = {{.crnti = 0x4A, .sinrDb = 21, .widebandCqi = 13, .rank = 2, .timingAdvance = -17,
                         .prbMask = 0xFFF00}}},
    .more = {{.crnti = 0x4B, .sinrDb = -4, .widebandCqi = 5, .rank = 1, .timingAdvance = 230, .prbMask = 0x000FF},
             {.crnti = 0x51, .sinrDb = 9, .widebandCqi = 9, .rank = 1, .timingAdvance = 0, .prbMask = 0x3C3C3}},
};

/* ---- Data dumped by data traces ---- */

int32_t g_cqiHistogram[16] = {0, 2, 5, 9, 14, 40, 61, 88, 120, 97, 70, 41, 18, 7, 2, -1};

/* The cast makes the product wrap modulo 2^32 instead of overflowing a signed type. SYM(0) is
   0x5A5A0000 and SYM(1) is 0xC46D79B1. */
#define SYM(k) (((uint32_t)(k) * 0x9E3779B1u) ^ 0x5A5A0000u)
#define SYM4(k) SYM(k), SYM((k) + 1), SYM((k) + 2), SYM((k) + 3)
#define SYM16(k) SYM4(k), SYM4((k) + 4), SYM4((k) + 8), SYM4((k) + 12)
/* Element k holds SYM(k); the macros unroll the table because a static initialiser must be
   constant. */
uint32_t g_pbchSymbols[64] = {SYM16(0), SYM16(16), SYM16(32), SYM16(48)};

uint32_t g_traceConfig[2] = {0x0000FFFF, 0x00000101};

/* ---- Tasks, queues and timers ---- */

uint32_t g_queueCellCtrl[16], g_queuePhy[16];
/* Only the addresses of these arrays are used, as handles in the entries; their contents stay zero
   here. */
static uint32_t s_frameTimer[4], s_ttiMonitor[4];

/* Not called in this run: its address fills the function pointer in g_prachSetupReq. */
static void onPreamble(u32 preamble)
{
    hb_entry(EID_TEST_ENTRY, preamble, 0, 0);
}

/* Declared ahead because the tasks record each other's addresses in their switch entries. */
static void taskCellControl(void);
static void taskDlScheduler(void);
static void taskUlReceiver(void);

/* Only fills the header; hb_message does the tracing, for sent and received messages alike. The
   length is 16 bits wide, so a payload of 65536 bytes or more would be cut without notice. */
static void sendHeader(SMsgHeader *h, uint16_t id, uint16_t length, uint32_t from, uint32_t to, uint32_t seq)
{
    h->msgId = id;
    h->payloadLength = length;
    h->sender = from;
    h->receiver = to;
    h->sequence = seq;
}

static void taskCellControl(void)
{
    SMsgHeader h;
    hb_entry(EID_TASK_START, (uint32_t)taskCellControl, 0, 0);
    sendHeader(&h, PHY_DL_CELL_RECONFIGURATION_REQ_MSG, sizeof g_dlCellReconfigurationReq, CELL_CTRL_ADDR,
               PHY_ADDR, 1);
    hb_message(EID_MSG_RCVD, g_queuePhy, &h, &g_dlCellReconfigurationReq);
    /* The 7 counts argument words, with two for HB_F64. The literals repeat values of
       g_dlCellReconfigurationReq and must be changed with it. */
    hb_formatted(fmt_cellConfig, 6, 7, CELL_1, 301, 1850, 100, HB_F64(18.5), 3);
    hb_large_data(EID_LARGE_DATA_VIP, ldv_cellState, 0x100, 3, CELL_1, g_farTexts.stateIdle,
                  g_farTexts.stateConfiguring);
    sendHeader(&h, PHY_PRACH_SETUP_REQ_MSG, sizeof g_prachSetupReq, CELL_CTRL_ADDR, PHY_ADDR, 2);
    hb_message(EID_MSG_RCVD, g_queuePhy, &h, &g_prachSetupReq);
    hb_large_data(EID_LARGE_DATA_STR, lds_taskStarted, 0x101, 3, s_taskDlScheduler, 1, 8192);
    /* The response runs from PHY to cell controller, so the addresses swap. taskDlScheduler
       rebuilds this header with the same sequence number 3, so that the send and the receipt
       match. */
    sendHeader(&h, PHY_PRACH_SETUP_RESP_MSG, sizeof g_prachSetupResp, PHY_ADDR, CELL_CTRL_ADDR, 3);
    hb_message(EID_MSG_SENT, g_queueCellCtrl, &h, &g_prachSetupResp);
    /* Latency point: sent, downlink, frame 100, subframe 0. */
    hb_entry(EID_MSG_LATENCY, 0, (const uint32_t[]){PHY_PRACH_SETUP_RESP_MSG | 100u << 16 | 1u << 30 | 1u << 31}, 1);
    hb_entry(EID_MSG_DIFFERENCE, 0, (const uint32_t[]){PHY_PRACH_SETUP_REQ_MSG, 60}, 2);
    hb_large_data(EID_LARGE_DATA_VIP, ldv_cellState, 0x102, 3, CELL_1, g_farTexts.stateConfiguring,
                  g_farTexts.stateActive);
    hb_string(CELL_1, "cell 1 up, 2 antennas");
    hb_entry(EID_TASK_END, (uint32_t)taskCellControl, 0, 0);
}

static void taskDlScheduler(void)
{
    SMsgHeader h;
    /* The compound literal lives until the enclosing block ends, so its pointer stays valid
       throughout the call. */
    hb_entry(EID_TASK_SWITCH, (uint32_t)taskDlScheduler, (const uint32_t[]){0x11, (uint32_t)taskUlReceiver}, 2);
    /* The PRACH set-up response the cell controller sent. */
    sendHeader(&h, PHY_PRACH_SETUP_RESP_MSG, sizeof g_prachSetupResp, PHY_ADDR, CELL_CTRL_ADDR, 3);
    hb_message(EID_MSG_RCVD, g_queueCellCtrl, &h, &g_prachSetupResp);
    /* PBCH queueing: cell, message handle, frame, subframe. */
    hb_entry(EID_TRACE, 1, (const uint32_t[]){CELL_1, (uint32_t)g_queuePhy, 101, 0}, 4);
    hb_formatted(fmt_ueAdmit, 6, 6, 0x4A, 0x4A, 3, -17, 010, 'D');
    /* The second argument counts the values after it, three here; the later calls pass two and
       none. */
    hb_log_event(1, 3, CELL_1, 50, 7);
    hb_entry(EID_HEX_DATA, (uint32_t)g_pbchSymbols, g_pbchSymbols, 64);
    hb_entry(EID_TRACE, 112, (const uint32_t[]){0xDEADBEEF, 0, 0x1234}, 3);
    hb_large_data(EID_LARGE_DATA_ID, ldi_scheduled, 0x200, 3, s_taskDlScheduler, 4, 5);
    /* Six words: one each for the rates, two each for the byte total, which exceeds 32 bits, and
       the load. The %% takes none. */
    hb_formatted(fmt_throughput, 6, 6, 148000, 51000, HB_U64(6000000000ull), HB_F64(73.25));
    /* Hands the PRACH set-up on to the uplink receiver. */
    sendHeader(&h, PHY_PRACH_SETUP_REQ_MSG, sizeof g_prachSetupReq, CELL_CTRL_ADDR, PHY_ADDR, 5);
    /* Sequence 5 appears again in the receipt that taskUlReceiver traces, so this task has to run
       first. */
    hb_message(EID_MSG_SENT, g_queuePhy, &h, &g_prachSetupReq);
}

static void taskUlReceiver(void)
{
    SMsgHeader h;
    hb_entry(EID_TASK_SWITCH, (uint32_t)taskUlReceiver, (const uint32_t[]){0x12, (uint32_t)taskDlScheduler}, 2);
    sendHeader(&h, PHY_PRACH_SETUP_REQ_MSG, sizeof g_prachSetupReq, CELL_CTRL_ADDR, PHY_ADDR, 5);
    hb_message(EID_MSG_RCVD, g_queuePhy, &h, &g_prachSetupReq);
    hb_large_data(EID_LARGE_DATA_STR, lds_taskStarted, 0x103, 3, s_taskUlReceiver, 1, 4096);
    /* The size is that of the whole variable; sizeof(PHY_SrsCellMeasInd) would cut the payload
       after the first report. */
    sendHeader(&h, PHY_SRS_CELL_MEAS_IND_MSG, sizeof g_srsCellMeasInd, PHY_ADDR, CELL_CTRL_ADDR, 4);
    hb_message(EID_MSG_SENT, g_queueCellCtrl, &h, &g_srsCellMeasInd);
    hb_formatted(fmt_radio, 7, 14, HB_F64(21.375), HB_F64(112.5), HB_F64(-0.75), HB_F64(0.001953125),
                 HB_F64(-118.0), HB_F64(2.5e-3), HB_F64(1.0));
    /* The cast stores -87 as 0xFFFFFFA9, so a reader has to take the word as signed to get the
       level back. */
    hb_entry(EID_RAD_DATA, 0, (const uint32_t[]){(uint32_t)rad_rssiAnt0, (uint32_t)-87}, 2);
    hb_entry(EID_RAD_DATA, 0, (const uint32_t[]){(uint32_t)rad_rssiAnt1, (uint32_t)-91}, 2);
    hb_large_data(EID_LARGE_DATA_ERROR, lde_decodeFailed, 0x300, 3, 0x4B, s_crcMismatch, 0xC0FFEE42);
    /* The entry carries this source line's number, so adding or removing lines above changes what
       is traced. */
    hb_event(3, __FILE__, __LINE__, "PUSCH decode failure", 2, 0x4B, 3);
    hb_log_event(2, 2, 5, 1);
}

static void frameTail(void)
{
    /* The words are passed unchanged through the unsigned pointer: the last element, -1, appears
       as 0xFFFFFFFF. */
    hb_entry(EID_DEC_DATA, (uint32_t)g_cqiHistogram, (const uint32_t *)g_cqiHistogram, 16);
    hb_formatted(fmt_buffers, 5, 8, g_queuePhy, 6, 42, 6, 7, 4, 0xBEEF, 0755);
    /* Here the format itself lies in g_farTexts, not only an argument, so start-up must have
       unpacked the block before this call. */
    hb_large_data(EID_LARGE_DATA_WARNING, g_farTexts.jobLateFormat, 0x301, 3, s_jobPdschEncode, 37, 4);
    hb_log_event(3, 0);
    hb_entry(EID_TIMER_DEREGISTER, (uint32_t)s_frameTimer, 0, 0);
    hb_entry(EID_TEST_ENTRY, 7, (const uint32_t[]){0xA5A5, 0x5A5A}, 2);
    /* Nine words for six conversions: the two HB_U64 values and the HB_F64 take two each. The
       negative number wraps to unsigned and %jd reads it back as -5000000000. */
    hb_formatted(fmt_wide, 6, 9, HB_U64(-5000000000ll), -64, HB_U64(0x123456789Aull), HB_F64(0.5), -3, 0xF3);
    hb_large_data(EID_LARGE_DATA_INFO, ldn_antenna, 0x302, 5, 1, s_calibrated, 2, 5);
    hb_large_data(EID_LARGE_DATA_DEBUG, ldd_queues, 0x303, 4, s_queueDl, s_queueUl, s_queueCtrl, 3);
}

static void diagnostics(void)
{
    hb_entry(EID_INTERVAL_MON, (uint32_t)s_ttiMonitor, (const uint32_t[]){998, 1003, 1000}, 3);
    hb_entry(EID_TRACE_RESET, (uint32_t)g_traceConfig, g_traceConfig, 2);
    /* Names the same ring as the EID_LOM_UNFREEZE entry near the end of main, with 1 here and 0
       there. */
    hb_entry(EID_LOM_FREEZE, (uint32_t)g_hbRing, (const uint32_t[]){1}, 1);
}

int main(void)
{
    hb_init();
    /* Gives 1 | 100 << 2 = 401. The hyperframe has only the two bits below the frame, so a value
       above 3 would spill into it. */
    hb_tick_sync(TCPL(1, 100));
    taskCellControl();
    /* Frame 101 is also the frame in the PBCH trace of taskDlScheduler; keep the two equal. */
    hb_tick_sync(TCPL(1, 101));
    taskDlScheduler();
    /* Frame 102 agrees with the sfn of the measurement report that taskUlReceiver sends. */
    hb_tick_sync(TCPL(1, 102));
    taskUlReceiver();
    hb_tick_sync(TCPL(1, 103));
    frameTail();
    hb_tick_sync(TCPL(1, 104));
    diagnostics();
    hb_tick_sync(TCPL(1, 105));
    hb_entry(EID_LOM_UNFREEZE, (uint32_t)g_hbRing, (const uint32_t[]){0}, 1);
    hb_entry(EID_TASK_END, (uint32_t)taskUlReceiver, 0, 0);
    return 0;
}
