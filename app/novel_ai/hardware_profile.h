#pragma once
// A snapshot of the machine a local model runs on: memory, processor threads and the first
// NVIDIA graphics card. Measured once and reused, because the card query can take seconds.
#include <QString>
#include <QtGlobal>

// All GB figures of the hardware fit are in these units.
inline constexpr qint64 GIB = 1073741824;

struct HardwareProfile {
    qint64 total_ram_bytes = 0;
    qint64 available_ram_bytes = 0;  // free at the time of the measurement
    int cpu_count = 1;               // logical processors, at least 1
    QString gpu_name;
    qint64 gpu_vram_total_bytes = 0;
    qint64 gpu_vram_free_bytes = 0;  // free at the time of the measurement

    // "記憶體 16 GB｜8 執行緒｜NVIDIA GeForce RTX 4070 12 GB 顯示記憶體"
    QString display_label() const;

    // Measures the machine now. Never fails: what cannot be measured is 0 or empty.
    static HardwareProfile detect();

    bool operator==(const HardwareProfile&) const = default;
};
