#include "ui/FlasherDlg.h"

#include "device/DeviceFacts.h"
#include "device/DeviceLibrary.h"
#include "device/Traffic.h"
#include "platform/Text.h"
#include "record/RecordFormat.h"
#include "update/Engine.h"

namespace ui {

using update::WorkerStatus;

bool CFlasherDlg::OnInitDialog(const std::function<void()>& startTimer) {
    engine_.ResetSequence();
    // The 50 ms timer runs from here, before the link is opened; its first
    // tick comes only once the message loop runs, so it sees the state below.
    if (startTimer) startTimer();
    const int32_t opened = engine_.device.OpenLink();
    window_.SetFieldText(linkStatusField,
                         opened > 0 ? L"USB Interface: Ready" : L"USB Interface: ERROR");
    window_.SetFieldText(firmwareVersionField, record::kFirmwareVersionLabel);
    window_.SetFieldText(serialNumberField, record::kSerialNumberLabel);
    window_.EnableControl(restartButton, false);
    window_.EnableControl(infoButton, false);
    window_.EnableControl(updateButton, false);
    return true;
}

void CFlasherDlg::OnTimer() {
    // One consistent status, read once: it decides between polling and presenting.
    const WorkerStatus status = engine_.ReadWorkerStatus();
    if (status == WorkerStatus::Idle) {
        Poll();
    } else {
        PresentWorker(status);
    }
    if (closePending_ && !engine_.WorkerHoldsDevice()) {
        // The worker has ended. A result it left after the first read is shown
        // now, so that the window never ends over an unseen result; then no
        // further step may start a device call or a worker before the link closes.
        const WorkerStatus after = engine_.ReadWorkerStatus();
        if ((after == WorkerStatus::Succeeded || after == WorkerStatus::Failed) && after != status)
            PresentWorker(after);
        closeDue_ = true;
        return;
    }
    engine_.RunStep(window_);
    // Only the failure presented in this tick, which the step has just seen, is
    // cleared: a worker may have failed since phase 1, and that one must first
    // be presented in the next tick.
    if (status == WorkerStatus::Failed)
        engine_.ChangeWorkerStatus(WorkerStatus::Failed, WorkerStatus::Idle);
}

void CFlasherDlg::Poll() {
    const device::traffic::PollScope polling;
    const device::DeviceLibrary& dev = engine_.device;
    uint8_t a = 0, b = 0, c = 0, d = 0;
    const int32_t version = dev.ReadVersion(0, &a, &b, &c, &d);
    if (version < 0) {
        const bool reopened = dev.OpenLink() != 0;
        if (reopened) {
            window_.SetFieldText(linkStatusField, L"USB Interface: Ready");
        } else {
            dev.CloseLink();
            engine_.displayText = platform::FormatText(L"USB Interface: ERROR %d", version);
            window_.SetFieldText(linkStatusField, engine_.displayText);
            window_.SetFieldText(firmwareVersionField, record::kFirmwareVersionLabel);
            window_.EnableControl(infoButton, false);
            window_.EnableControl(updateButton, false);
        }
        engine_.PollFoundAway(reopened);
        return;
    }
    engine_.displayText =
        platform::FormatText(L"%ls %X.%X.%X.%X", record::kFirmwareVersionLabel, a, b, c, d);
    window_.SetFieldText(firmwareVersionField, engine_.displayText);
    uint32_t serial = 0;
    if (dev.ReadSerialNumber(0, &serial) == 1) {
        engine_.displayText = platform::FormatText(L"%ls %X", record::kSerialNumberLabel, serial);
        window_.SetFieldText(serialNumberField, engine_.displayText);
        engine_.PollFoundFirmware(serial);
        if (engine_.state.updateStep == update::kStepIdle) {
            window_.EnableControl(infoButton, true);
            window_.EnableControl(updateButton, true);
        }
        return;
    }
    if (engine_.PollFoundBootloader()) window_.EnableControl(infoButton, false);
    if (engine_.state.updateStep == update::kStepIdle) window_.EnableControl(updateButton, true);
}

void CFlasherDlg::PresentWorker(WorkerStatus status) {
    auto showProgress = [this] {
        window_.SetFieldText(progressField, engine_.workerProgress.Get());
        window_.RefreshControl(progressField);
    };
    switch (status) {
        case WorkerStatus::Note:
            window_.AppendLogLine(engine_.workerMessage.Get(), LogColour::Black);
            engine_.ChangeWorkerStatus(WorkerStatus::Note, WorkerStatus::Running);
            break;
        case WorkerStatus::Running: showProgress(); break;
        case WorkerStatus::Succeeded:
            engine_.workerMessage.Set(L"Programming OK");
            window_.AppendLogLine(engine_.workerMessage.Get(), LogColour::Green);
            showProgress();
            if (engine_.ChangeWorkerStatus(WorkerStatus::Succeeded, WorkerStatus::Idle))
                engine_.WorkerSuccessTaken();
            break;
        case WorkerStatus::Failed:
            window_.AppendLogLine(engine_.workerMessage.Get(), LogColour::Red);
            window_.AppendLogLine(L"Programming ERROR", LogColour::Red);
            showProgress();
            break;
        default: break;  // a value no worker writes: nothing to present
    }
}

void CFlasherDlg::OnUpdateButton() {
    window_.EnableControl(updateButton, false);
    window_.EnableControl(infoButton, false);
    window_.EnableControl(restartButton, false);
    window_.EnableControl(exitButton, false);
    engine_.StartUpdate();
}

bool CFlasherDlg::OnRestartButton() {
    const bool accepted = engine_.device.RestartDevice(0) != 0;
    if (accepted) window_.AppendLogLine(L"Restart", LogColour::Black);
    window_.SetFieldText(progressField, L"");
    return accepted;
}

void CFlasherDlg::OnInfoButton() {
    const device::DeviceLibrary& dev = engine_.device;
    uint32_t serial = 0, fpga = 0, icmq = 0;
    int32_t hardware = 0, date = 0, moduleVersion = 0;
    uint8_t a = 0, b = 0, c = 0, d = 0;
    dev.ReadSerialNumber(0, &serial);
    dev.ReadSystemParameter(0, device::kHardwareVersionParameter, &hardware);
    dev.ReadSystemParameter(0, device::kDateParameter, &date);
    dev.ReadVersion(0, &a, &b, &c, &d);
    dev.ReadFpgaVersion(0, &fpga);
    if (dev.ReadModuleParameter(0, device::kModuleVersionParameter, &moduleVersion) == 0)
        dev.ReadModuleParameter(0, device::kOldModuleVersionParameter, &moduleVersion);
    dev.ReadModuleRegister(0, device::kIcmqModule, device::kIcmqVersionRegister, &icmq);
    if (icmq > device::kIcmqVersionLimit) icmq = 0;

    window_.AppendLogLine(L"", LogColour::Black);
    engine_.displayText = platform::FormatText(
        L"Serial Number:        %05X       HW-Version:       %4d      Date: %4d", serial, hardware,
        date);
    window_.AppendLogLine(engine_.displayText, LogColour::Black);
    engine_.displayText = platform::FormatText(
        L"FW-Version:           %X.%X.%X.%X       FPGA-Version:     %04X  %04X", a, b, c, d,
        fpga >> 16, fpga & 0xFFFFu);
    window_.AppendLogLine(engine_.displayText, LogColour::Black);
    engine_.displayText = platform::FormatText(
        L"Mod-Par-Version:    %8d       ICMQ-Version:    %04X", moduleVersion, icmq);
    window_.AppendLogLine(engine_.displayText, LogColour::Black);
    window_.AppendLogLine(L"", LogColour::Black);
}

CloseAction CFlasherDlg::RequestClose() {
    if (closeDue_) return CloseAction::End;
    if (engine_.WorkerHoldsDevice()) {
        // A worker still talks to the device: closing the link under it could
        // leave a half-programmed area, so the end waits for the worker's final
        // status. Asked again, the operator may choose to quit all the same.
        if (closePending_) return CloseAction::AskQuitNow;
        closePending_ = true;
        return CloseAction::AfterStage;
    }
    const WorkerStatus status = engine_.ReadWorkerStatus();
    if (status == WorkerStatus::Succeeded || status == WorkerStatus::Failed) {
        // The worker has just ended and its result is not on the screen yet:
        // the next tick shows it and ends the window.
        closePending_ = true;
        return CloseAction::AfterStage;
    }
    return CloseAction::End;
}

}  // namespace ui
