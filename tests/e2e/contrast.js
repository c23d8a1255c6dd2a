// Runs inside the page: the contrast of every piece of text shown, and of the focus ring around
// every control, over a black and over a white desktop behind the translucent panel. Returns
// the shortfalls: [what, ratio, needed, desktop].
(() => {
  const parse = (text) => {
    const m = /rgba?\(([^)]+)\)/.exec(text);
    if (!m) return { r: 0, g: 0, b: 0, a: 0 };
    const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r, g, b, a };
  };
  // `top` composited over an opaque `bottom`.
  const over = (top, bottom) => ({
    r: top.r * top.a + bottom.r * (1 - top.a),
    g: top.g * top.a + bottom.g * (1 - top.a),
    b: top.b * top.a + bottom.b * (1 - top.a),
    a: 1,
  });
  const channel = (v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  const luminance = (c) => 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  // What lies behind `el`: every background from the page's root down to it, over the desktop.
  const behind = (el, desktop) => {
    const chain = [];
    for (let e = el; e; e = e.parentElement) chain.unshift(e);
    return chain.reduce((below, e) => over(parse(getComputedStyle(e).backgroundColor), below), desktop);
  };
  const shown = (el) => {
    if (el.closest('[inert]')) return false;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') return false;
    for (let e = el; e; e = e.parentElement) {
      if (Number(getComputedStyle(e).opacity) < 1) return false;
    }
    const rect = el.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0 && rect.right > 0 && rect.left < innerWidth &&
      rect.bottom > 0 && rect.top < innerHeight;
  };
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}.${[...el.classList].join('.')} "${el.textContent.trim().slice(0, 16)}"`;

  // The ring's colour, as the style sheet gives it.
  const probe = document.createElement('div');
  probe.style.color = 'var(--focus-ring, var(--accent))';
  document.getElementById('app').append(probe);
  const ring = parse(getComputedStyle(probe).color);
  probe.remove();

  const short = [];
  for (const [desktopName, desktop] of [['black', { r: 0, g: 0, b: 0, a: 1 }], ['white', { r: 255, g: 255, b: 255, a: 1 }]]) {
    for (const el of document.querySelectorAll('#app *, #toast *, #search *')) {
      if (!shown(el)) continue;
      const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (ownText) {
        const style = getComputedStyle(el);
        const bg = behind(el, desktop);
        const size = parseFloat(style.fontSize);
        const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
        const needed = large ? 3 : 4.5;
        const value = ratio(over(parse(style.color), bg), bg);
        if (value < needed) short.push([name(el), Math.round(value * 100) / 100, needed, desktopName]);
      }
      if (el.matches('button, [tabindex], [role^="menuitem"], [role="tab"], [role="checkbox"], [role="gridcell"]')) {
        const bg = behind(el.parentElement, desktop);
        const value = ratio(over(ring, bg), bg);
        if (value < 3) short.push([`focus ring of ${name(el)}`, Math.round(value * 100) / 100, 3, desktopName]);
      }
    }
  }
  return short;
})()
