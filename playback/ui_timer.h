#pragma once
// The UiTimer's procedure, every 55 ms whether or not anything plays: the title clock, the
// volume bar and the spectrum columns, in that order. GUI thread only.

constexpr int UiTimerPeriodMs = 55;

void OnUiTimer();
