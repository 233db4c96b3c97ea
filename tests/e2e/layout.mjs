// Layout measures for the browser tests: what sticks out sideways, and boxes inside boxes.
import assert from 'node:assert/strict';

// The document, and every element matching one of the selectors, whose content is wider
// than its own box; an element that clips (overflow hidden) counts too, since it hides text.
export function sidewaysOverflow(page, selectors) {
  return page.evaluate((list) => {
    const root = document.documentElement;
    const found = root.scrollWidth > root.clientWidth ? [`document ${root.scrollWidth} > ${root.clientWidth}`] : [];
    for (const el of document.querySelectorAll(list.join(','))) {
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${el.className} ${el.scrollWidth} > ${el.clientWidth}`);
    }
    return found;
  }, selectors);
}

// Asserts that the box of `inner` lies within the box of `outer` (half a pixel of rounding).
export function assertInside(inner, outer, what) {
  const ok =
    inner.x >= outer.x - 0.5 &&
    inner.y >= outer.y - 0.5 &&
    inner.x + inner.width <= outer.x + outer.width + 0.5 &&
    inner.y + inner.height <= outer.y + outer.height + 0.5;
  assert.ok(ok, `${what}: ${JSON.stringify(inner)} is not inside ${JSON.stringify(outer)}`);
}

// Asserts that the element is the topmost one at the centre of its box, so a press lands on it.
export async function assertPressable(page, locator, what) {
  const box = await locator.boundingBox();
  assert.ok(box, `${what} is not on the page`);
  const hit = await locator.evaluate(
    (el, [x, y]) => {
      const top = document.elementFromPoint(x, y);
      return top === el || el.contains(top) ? null : `${top?.tagName}.${top?.className}`;
    },
    [box.x + box.width / 2, box.y + box.height / 2],
  );
  assert.equal(hit, null, `${what} is covered`);
}

// Asserts that the box of the element lies wholly within the window.
export async function assertInWindow(page, locator, what) {
  assertInside(await locator.boundingBox(), { x: 0, y: 0, ...page.viewportSize() }, `${what} in the window`);
}

// The notice's close button: 28 by 28, inside the notice and the window, and the topmost
// element at its centre, so it can be pressed.
export async function assertNoticeClosable(page) {
  const notice = page.locator('.notice');
  const close = notice.getByRole('button', { name: 'Dismiss message' });
  await close.scrollIntoViewIfNeeded();
  const box = await close.boundingBox();
  assert.deepEqual([box.width, box.height], [28, 28]);
  assertInside(box, await notice.boundingBox(), 'the close button in its notice');
  await assertInWindow(page, close, 'the close button');
  await assertPressable(page, close, 'the close button');
}

// Asserts that the element shows its whole text: nothing is cut off or hidden at its end.
export async function assertWholeText(locator, what) {
  const [text, scroll, client] = await locator.evaluate((el) => [el.textContent, el.scrollWidth, el.clientWidth]);
  assert.ok(scroll <= client, `${what} "${text}" needs ${scroll}px but has ${client}px`);
}

// Asserts that the element holds its text on one line and cuts it with an ellipsis.
export async function assertEllipsis(locator, what) {
  const seen = await locator.evaluate((el) => {
    const style = getComputedStyle(el);
    return {
      display: style.display,
      overflow: style.overflowX,
      textOverflow: style.textOverflow,
      whiteSpace: style.whiteSpace,
      cut: el.scrollWidth > el.clientWidth,
    };
  });
  // Text-overflow acts only on a block container; on a flex box it has no effect.
  assert.ok(!seen.display.includes('flex'), `${what} is a ${seen.display} box`);
  assert.deepEqual(
    [seen.overflow, seen.textOverflow, seen.whiteSpace, seen.cut],
    ['hidden', 'ellipsis', 'nowrap', true],
    `${what}: ${JSON.stringify(seen)}`,
  );
}
