#include "board/button_irq.h"

#include "platform/ports.h"

std::uint8_t ButtonIrq::irqNumber = 5;
SemaphoreHandle* ButtonIrq::semaphoreRef = nullptr;

ButtonIrq::ButtonIrq(std::uint8_t irq, SemaphoreHandle* semaphoreRef) {
  // Both are in place before the line can fire.
  irqNumber = irq;
  ButtonIrq::semaphoreRef = semaphoreRef;
  HookIrq(irq, Handler);
  UnmaskIrq(irq);
}

void ButtonIrq::Disable() { MaskIrq(irqNumber); }

void ButtonIrq::Handler() {
  // The controller holds this line in service until the EOI, so only higher
  // lines can come in meanwhile.
  EnableInterrupts();
  SignalSemaphore(*semaphoreRef);
  EndOfInterrupt(irqNumber);
}
