// The two logo pictures: one face, drawn for a light and for a dark colour scheme.
const nose = 'M126 140V178C126 200 132 210 148 210C160 210 168 203 172 192';

function face(disc, ink) {
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300" viewBox="0 0 300 300">' +
    `<circle cx="150" cy="152" r="134" ${disc}/>` +
    `<polygon points="50,131 64,101 104,101 104,113 70,113" fill="${ink}"/>` +
    `<polygon points="145,131 151,117 226,117 220,131" fill="${ink}"/>` +
    `<path d="${nose}" fill="none" stroke="${ink}" stroke-width="12" stroke-linecap="round"/>` +
    '<circle cx="82" cy="155" r="13" fill="#1C201F"/>' +
    '<circle cx="192" cy="155" r="13" fill="#1C201F"/>' +
    '</svg>'
  );
}

const dataUri = (svg) => `data:image/svg+xml,${encodeURIComponent(svg)}`;

export const lightLogo = dataUri(face('fill="#F7F4EC" stroke="#1C201F" stroke-width="7"', '#2E6B5E'));
export const darkLogo = dataUri(face('fill="#2E6B5E"', '#F7F4EC'));
export const avatarNose = nose;
