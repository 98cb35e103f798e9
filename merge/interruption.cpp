#include "merge/interruption.h"

#include <string>

#include "platform/signals.h"

namespace sequelle {

void StopIfInterrupted(Console& console) {
  const int signalNumber = PendingInterrupt();
  if (signalNumber == 0) return;
  // A progress line may still stand on the console without its line end.
  console.WriteLine("");
  console.WriteLine("警告：运行被中断（信号 " + std::to_string(signalNumber) +
                    "），已停止。未完成的合并已清除，尚未处理的源文件保持不变。");
  throw EndOfRun{128 + signalNumber};
}

}  // namespace sequelle
