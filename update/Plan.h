// The update's plan: one row per step, in the order the update takes them.
// The list generates the steps' names (kStep...) and the sequence's table
// (UpdateSequence.cpp), so adding a stage is adding its rows here.
//
// ROW(step, kind, stage, next, other, retryFrom)
//   kind       what the step does (UpdateSequence.cpp, StepKind)
//   stage      the stage a StartStage row starts (None for the others)
//   next       where the step goes when its work is done
//   other      a second way on: a boot loader found equal is not programmed
//              (CompareBootloader); a restart that found the boot loader
//              answering goes on waiting for it (WaitRestartAfterBootloader)
//   retryFrom  where a failure of the step's work resumes, under the retry
//              rule (Idle: the step has no retry)
// The kinds that start a part of the update afresh (EnterBootloader,
// RestartForNextPart, WaitStageThenSettle) count its failures from zero.
#pragma once

#include <cstdint>

// clang-format off
#define QDX_UPDATE_PLAN(ROW) \
    ROW(CheckFiles,                   CheckFiles,             None,         EnterBootloader,              Idle,                        Idle) \
    /* The boot loader. */ \
    ROW(EnterBootloader,              EnterBootloader,        None,         WaitBootloader,               Idle,                        Idle) \
    ROW(WaitBootloader,               WaitForBootloader,      None,         CompareBootloaderVersion,     Idle,                        Idle) \
    ROW(CompareBootloaderVersion,     CompareBootloader,      None,         StartBootloaderStage,         WaitBootloaderForFirmware,   WaitBootloader) \
    ROW(StartBootloaderStage,         StartStage,             Bootloader,   WaitBootloaderStage,          Idle,                        Idle) \
    ROW(WaitBootloaderStage,          WaitStage,              None,         RestartAfterBootloader,       Idle,                        WaitBootloader) \
    ROW(RestartAfterBootloader,       RestartAfterBootloader, None,         WaitRestartAfterBootloader,   Idle,                        Idle) \
    ROW(WaitRestartAfterBootloader,   WaitRestartAfterBootloader, None,     EnterBootloaderForFirmware,   WaitBootloaderForFirmware,   Idle) \
    /* The firmware. */ \
    ROW(EnterBootloaderForFirmware,   EnterBootloader,        None,         WaitBootloaderForFirmware,    Idle,                        Idle) \
    ROW(WaitBootloaderForFirmware,    WaitForBootloader,      None,         StartFirmwareStage,           Idle,                        Idle) \
    ROW(StartFirmwareStage,           StartStage,             Firmware,     WaitFirmwareStage,            Idle,                        Idle) \
    ROW(WaitFirmwareStage,            WaitStage,              None,         RestartAfterFirmware,         Idle,                        WaitBootloaderForFirmware) \
    ROW(RestartAfterFirmware,         RestartForNextPart,     None,         WaitFirmwareForParameters,    Idle,                        Idle) \
    /* The system parameters. */ \
    ROW(WaitFirmwareForParameters,    WaitForFirmware,        None,         ReadParameters,               Idle,                        Idle) \
    ROW(ReadParameters,               ReadParameters,         None,         EnterBootloaderForParameters, Idle,                        WaitFirmwareForParameters) \
    ROW(EnterBootloaderForParameters, EnterBootloader,        None,         WaitBootloaderForParameters,  Idle,                        Idle) \
    ROW(WaitBootloaderForParameters,  WaitForBootloader,      None,         StartParameterStage,          Idle,                        Idle) \
    ROW(StartParameterStage,          StartStage,             Parameter,    WaitParameterStage,           Idle,                        Idle) \
    ROW(WaitParameterStage,           WaitStageThenSettle,    None,         SettleBeforeInterpolator,     Idle,                        WaitBootloaderForParameters) \
    /* The interpolator configuration: the device stays in its boot loader. */ \
    ROW(SettleBeforeInterpolator,     WaitForBootloader,      None,         StartInterpolatorStage,       Idle,                        Idle) \
    ROW(StartInterpolatorStage,       StartStage,             Interpolator, WaitInterpolatorStage,        Idle,                        Idle) \
    ROW(WaitInterpolatorStage,        WaitStage,              None,         RestartAfterInterpolator,     Idle,                        SettleBeforeInterpolator) \
    ROW(RestartAfterInterpolator,     RestartForNextPart,     None,         WaitFirmwareForFpga,          Idle,                        Idle) \
    /* The FPGA configuration. */ \
    ROW(WaitFirmwareForFpga,          WaitForFirmware,        None,         StartFpgaStage,               Idle,                        Idle) \
    ROW(StartFpgaStage,               StartStage,             Fpga,         WaitFpgaStage,                Idle,                        Idle) \
    ROW(WaitFpgaStage,                WaitStage,              None,         RestartAfterFpga,             Idle,                        WaitFirmwareForFpga) \
    ROW(RestartAfterFpga,             RestartForNextPart,     None,         WaitFirmwareForSaving,        Idle,                        Idle) \
    /* Saving: a link seen down from the first save to the end repeats them all. */ \
    ROW(WaitFirmwareForSaving,        WaitForFirmware,        None,         SaveModuleParameters,         Idle,                        Idle) \
    ROW(SaveModuleParameters,         SaveModuleParameters,   None,         SaveUserParameters,           Idle,                        WaitFirmwareForSaving) \
    ROW(SaveUserParameters,           SaveUserParameters,     None,         ClearModuleParameters,        Idle,                        WaitFirmwareForSaving) \
    ROW(ClearModuleParameters,        ClearModuleParameters,  None,         SettleBeforeEnd,              Idle,                        WaitFirmwareForSaving) \
    ROW(SettleBeforeEnd,              SettleBeforeEnd,        None,         EndOk,                        Idle,                        WaitFirmwareForSaving) \
    ROW(EndOk,                        EndOk,                  None,         Idle,                         Idle,                        WaitFirmwareForSaving) \
    /* The ends without "QDX-Update OK". */ \
    ROW(EndWithError,                 EndWithError,           None,         Idle,                         Idle,                        Idle) \
    ROW(EndQuietly,                   EndQuietly,             None,         Idle,                         Idle,                        Idle)
// clang-format on

namespace update {

// The update's steps, one per tick while it waits (kStepIdle: no update runs).
enum Step : int32_t {
    kStepIdle = 0,
#define QDX_STEP_NAME(step, kind, stage, next, other, retryFrom) kStep##step,
    QDX_UPDATE_PLAN(QDX_STEP_NAME)
#undef QDX_STEP_NAME
        kStepCount  // one past the last step
};

}  // namespace update
