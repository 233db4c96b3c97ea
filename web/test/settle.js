// Lets every settled reply reach the page. Under fake timers only the pending promise
// callbacks run; with real timers also the animation frames and timers that actions wait
// for (a generation waits two frames before it asks).
import { act } from '@testing-library/react';
import { vi } from 'vitest';

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
    if (vi.isFakeTimers()) return;
    for (let i = 0; i < 3; i += 1) await nextFrame();
    for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
