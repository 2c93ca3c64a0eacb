// Text helpers shared by every view: messages, counts, sizes, rates, file lists and folder keys.
import { CommandFailure } from './bridge.js';

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error && typeof error.message === 'string') return error.message;
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return 'An unexpected error occurred.';
}

// A stopped action, told by the failure's kind, never by its sentence.
export function isCancellation(error) {
  return error instanceof CommandFailure && error.kind === 'cancelled';
}

// The closing words of a flow that had already changed files when its final check was stopped:
// the repairs and setups, the patch update, and the move of extra files. The status label reads
// any of them as a stopped check rather than a stopped job.
export const STOPPED_FINAL_CHECK = Object.freeze({
  check: 'Final check stopped',
  update: 'Final update check stopped',
  recheck: 'Installation recheck stopped',
});

export function isStoppedFinalCheck(message) {
  const text = String(message ?? '').toLowerCase();
  return Object.values(STOPPED_FINAL_CHECK).some((words) => text.includes(words.toLowerCase()));
}

export function countNoun(count, noun) {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

const GIB = 1073741824;
const MIB = 1048576;
const KIB = 1024;

export function formatBytes(bytes) {
  const value = Number(bytes) || 0;
  if (value >= GIB) return `${(value / GIB).toFixed(2)} GB`;
  if (value >= MIB) return `${(value / MIB).toFixed(2)} MB`;
  if (value >= KIB) return `${(value / KIB).toFixed(2)} KB`;
  return `${Math.trunc(value)} B`;
}

// A size told in GiB of 2^30 bytes with `places` decimals; below 0.1 GiB, which would read as
// "0.0 GiB", in the units of formatBytes instead.
export function formatGib(bytes, places) {
  const value = Number(bytes) || 0;
  if (value * 10 < GIB) return formatBytes(value);
  return `${(value / GIB).toFixed(places)} GiB`;
}

export function formatRate(bytesPerSecond) {
  const value = Number(bytesPerSecond);
  if (!Number.isFinite(value) || value <= 0) return '— MB/s';
  if (value >= MIB) return `${(value / MIB).toFixed(2)} MB/s`;
  if (value >= KIB) return `${(value / KIB).toFixed(2)} KB/s`;
  return `${Math.round(value)} B/s`;
}

export function windowsPath(path) {
  return String(path).replaceAll('/', '\\');
}

export function formatFileList(paths) {
  const list = paths ?? [];
  const lines = list.slice(0, 8).map((path) => `• ${windowsPath(path)}`);
  if (list.length > 8) lines.push(`…and ${list.length - 8} more`);
  return lines.join('\n');
}

export function formatCount(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value.toLocaleString() : '—';
}

export function clampPercent(value) {
  const number = Number(value);
  if (!Number.isFinite(number)) return 0;
  return Math.min(100, Math.max(0, number));
}

function folderKey(text) {
  let key = String(text ?? '').replaceAll('\\', '/');
  key = key.replace(/^\/\/\?\/unc\//i, '//');
  key = key.replace(/^\/\/\?\//, '');
  key = key.replace(/\/+$/, '');
  return key.toLowerCase();
}

export function sameFolder(a, b) {
  return folderKey(a) === folderKey(b);
}

export function isBlank(text) {
  return String(text ?? '').trim() === '';
}

// A version 4 UUID for every command an action sends.
export function randomUuid() {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
