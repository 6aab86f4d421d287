/*
 * Payload structures of the messages the PHY exchanges with its cell controller. The type names
 * are those the message catalogue gives for the message identifiers, so that a decoder finds
 * them in the debugging information of this image and prints a payload field by field.
 *
 * Conventions of the target software that the decoder knows: a member of type TNumberOfItems
 * holds the number of used elements of the array after it; a union after an enumeration whose
 * enumerator is named EDiscU_<member> holds that member; a one-element array at the end of a
 * message is as long as the member before it says.
 */
#ifndef MESSAGES_H
#define MESSAGES_H

#include <stdint.h>

#define PHY_PRACH_SETUP_REQ_MSG             8751u
#define PHY_PRACH_SETUP_RESP_MSG            8752u
#define PHY_DL_CELL_RECONFIGURATION_REQ_MSG 8753u
#define PHY_SRS_CELL_MEAS_IND_MSG           8632u

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;

/* A chain of typedefs down to the base type, as cell identifiers travel through the layers. */
typedef u32 TCellId;
typedef TCellId TLocalCellId;
typedef u32 TTransactionId;
typedef u16 TNumberOfItems;

typedef enum { EStatus_Ok, EStatus_Failure, EStatus_NotSupported } EStatus;
typedef enum { EBandwidth_6Prb = 6, EBandwidth_15Prb = 15, EBandwidth_25Prb = 25, EBandwidth_50Prb = 50,
               EBandwidth_75Prb = 75, EBandwidth_100Prb = 100 } EBandwidth;
typedef enum { EPreambleFormat_0, EPreambleFormat_1, EPreambleFormat_2, EPreambleFormat_3,
               EPreambleFormat_4 } EPreambleFormat;
typedef enum { EDiscU_fdd, EDiscU_tdd } EDuplexMode;
typedef enum { ETxMode_Single = 1, ETxMode_Diversity = 2, ETxMode_OpenLoopMimo = 3,
               ETxMode_ClosedLoopMimo = 4 } ETxMode;
typedef enum { EUlDlConfig_Min = -1, EUlDlConfig_0, EUlDlConfig_1, EUlDlConfig_2 } EUlDlConfig;

/* PRACH configuration, packed as the hardware register expects it. */
typedef struct {
    u32 rootSequenceIndex : 10;
    u32 configIndex : 6;
    u32 highSpeedFlag : 1;
    u32 zeroCorrelationZoneConfig : 4;
    u32 frequencyOffset : 7;
    u32 spare : 4;
} SPrachConfig;

/* PHY_PRACH_SETUP_REQ_MSG */
typedef struct {
    TTransactionId transactionId;
    TLocalCellId lnCelId;
    SPrachConfig prachConfig;
    EPreambleFormat preambleFormat;
    s8 powerRampingStepDb;
    s16 preambleInitialReceivedTargetPower;
    _Bool groupBEnabled;
    u8 numberOfRaPreambles;
    void (*onPreamble)(u32 preamble);
} PHY_PrachSetupReq;

/* PHY_PRACH_SETUP_RESP_MSG */
typedef struct {
    TTransactionId transactionId;
    TLocalCellId lnCelId;
    EStatus status;
    char detectorName[8];
} PHY_PrachSetupResp;

typedef struct {
    u16 ulEarfcn;
    u16 dlEarfcn;
} SFddCarrier;

typedef struct {
    u16 earfcn;
    EUlDlConfig subframeAssignment;
    u8 specialSubframePattern;
} STddCarrier;

typedef union {
    SFddCarrier fdd;
    STddCarrier tdd;
} UCarrier;

typedef struct {
    u8 antennaPort;
    s8 gainOffsetDb;
    u16 delayNs;
} SAntennaCalibration;

/* A register image that is read either as a whole or in halves. */
typedef union {
    u32 raw;
    struct {
        u16 low;
        u16 high;
    } half;
} UAntennaMask;

typedef struct {
    ETxMode txMode;
    u8 numOfTxAntennas;
    _Bool cyclicDelayDiversity : 1;
    u8 codebookSubsetRestriction : 6;
    s16 precodingWeights[2][3];
} STransmission;

/* PHY_DL_CELL_RECONFIGURATION_REQ_MSG */
typedef struct {
    TTransactionId transactionId;
    TLocalCellId lnCelId;
    u16 physicalCellId;
    EBandwidth dlBandwidth;
    EDuplexMode duplexMode;
    UCarrier carrier;
    UAntennaMask antennaMask;
    STransmission transmission;
    float referenceSignalPowerDbm;
    TNumberOfItems numOfAntennaCalibrations;
    SAntennaCalibration antennaCalibrations[4];
    u32 __reserved;
    char cellName[12];
} PHY_DlCellReconfigurationReq;

typedef struct {
    u16 crnti;
    s8 sinrDb;
    u8 widebandCqi : 4;
    u8 rank : 2;
    s32 timingAdvance : 12;
    u32 prbMask : 20;
} SSrsReport;

/* PHY_SRS_CELL_MEAS_IND_MSG: as many reports as numOfReports says. */
typedef struct {
    TLocalCellId lnCelId;
    u16 sfn;
    u8 subframe;
    u8 numOfReports;
    SSrsReport reports[1];
} PHY_SrsCellMeasInd;

#endif
